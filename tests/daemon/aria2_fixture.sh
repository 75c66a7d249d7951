#!/usr/bin/env bash
# Starts or stops the aria2 daemon and the loopback HTTP server the daemon
# tests talk to. Everything listens on 127.0.0.1 only and lives in a fresh
# temporary directory; the secret is random and stays off every command line
# (aria2 reads it from a mode-600 configuration file).
#
#   aria2_fixture.sh start STATE_FILE   start both, write STATE_FILE
#   aria2_fixture.sh stop STATE_FILE    stop both by pid, remove everything
#
# STATE_FILE holds KEY=VALUE lines: TARN_DAEMON_URL, TARN_DAEMON_SECRET,
# TARN_DAEMON_PID, TARN_HTTP_BASE, TARN_HTTPS_BASE (the same server over TLS
# with the certificate TARN_TLS_CA), TARN_CLOSED_BASE, TARN_DOWNLOAD_DIR,
# TARN_SERVE_DIR, TARN_PAYLOAD_NAME, TARN_PAYLOAD_SIZE, TARN_STATE_DIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
readonly here
readonly start_wait_s=10 stop_wait_s=5 payload_bytes=1048576

die() { echo "aria2_fixture: $*" >&2; exit 1; }

# aria2c honours the proxy variables: traffic must stay on loopback.
unset http_proxy https_proxy ftp_proxy all_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Asks the daemon for its version; succeeds once it answers with a result.
probe() {
    python3 - "$1" "$2" <<'PY'
import json, sys, urllib.request
url, secret = sys.argv[1], sys.argv[2]
body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "aria2.getVersion",
                   "params": ["token:" + secret]}).encode()
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
req = urllib.request.Request(url, body, {"Content-Type": "application/json"})
try:
    with opener.open(req, timeout=1) as r:
        sys.exit(0 if "result" in json.load(r) else 1)
except Exception:
    sys.exit(1)
PY
}

# A process that has exited but not been reaped yet (its parent is gone, so
# init reaps it when it gets round to it) counts as dead.
alive() {
    kill -0 "$1" 2>/dev/null || return 1
    local st
    st=$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 0
    [ "$st" != Z ]
}

stop_pid() {
    local pid=$1
    [ -n "$pid" ] && alive "$pid" || return 0
    kill -TERM "$pid" 2>/dev/null || true
    local i
    for ((i = 0; i < stop_wait_s * 10; i++)); do
        alive "$pid" || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# Gives up a start: stops what runs, shows the logs, removes the directory.
abandon() {
    local dir=$1 f
    shift
    for f in "$dir"/*.pid; do
        [ -f "$f" ] && stop_pid "$(cat "$f")"
    done
    for f in "$dir"/http.log "$dir"/aria2.out; do
        [ -s "$f" ] && { echo "--- $(basename "$f"):"; tail -n 20 "$f"; } >&2
    done
    rm -rf "$dir"
    die "$*"
}

start() {
    local state_file=$1
    [ -e "$state_file" ] && stop "$state_file"
    command -v aria2c >/dev/null || die "aria2c is not installed (scripts/bootstrap installs it)"
    command -v python3 >/dev/null || die "python3 is not installed"

    local dir; dir=$(mktemp -d "${TMPDIR:-/tmp}/tarn-daemon.XXXXXX")
    mkdir -p "$dir/downloads" "$dir/serve"
    local secret; secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    head -c "$payload_bytes" /dev/urandom > "$dir/serve/payload.bin"
    # A throwaway self-signed certificate for the loopback HTTPS server, made
    # anew for every run so that no private key lives in the repository.
    command -v openssl >/dev/null || abandon "$dir" "openssl is not installed (scripts/bootstrap installs it)"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
        -addext basicConstraints=critical,CA:TRUE \
        -keyout "$dir/tls.key" -out "$dir/tls.pem" >"$dir/openssl.log" 2>&1 ||
        abandon "$dir" "could not make the loopback TLS certificate"

    setsid python3 "$here/loopback_http.py" --root "$dir/serve" --port-file "$dir/http.port" \
        --tls-cert "$dir/tls.pem" --tls-key "$dir/tls.key" \
        </dev/null >"$dir/http.log" 2>&1 &
    local http_pid=$!
    echo "$http_pid" > "$dir/http.pid"
    local i
    for ((i = 0; i < start_wait_s * 10; i++)); do
        [ -s "$dir/http.port" ] && break
        alive "$http_pid" || break
        sleep 0.1
    done
    [ -s "$dir/http.port" ] || abandon "$dir" "the loopback HTTP server did not start"
    local http_port https_port
    http_port=$(sed -n 1p "$dir/http.port")
    https_port=$(sed -n 2p "$dir/http.port")
    [ -n "$https_port" ] || abandon "$dir" "the loopback HTTPS server did not start"

    # A port free now and never listened on: downloads from it fail at once.
    local closed_port; closed_port=$(free_port)

    # A free port can be taken before aria2c binds it: try three.
    local pid="" port="" url="" _
    for _ in 1 2 3; do
        port=$(free_port)
        url="http://127.0.0.1:$port/jsonrpc"
        ( umask 077; printf 'rpc-secret=%s\n' "$secret" > "$dir/aria2.conf" )
        setsid aria2c --conf-path="$dir/aria2.conf" \
            --enable-rpc --rpc-listen-port="$port" --rpc-listen-all=false \
            --dir="$dir/downloads" --daemon=false \
            --save-session="$dir/session.txt" --auto-save-interval=0 \
            --enable-dht=false --enable-dht6=false --bt-enable-lpd=false \
            --enable-peer-exchange=false --disable-ipv6=true --interface=127.0.0.1 \
            --max-tries=1 --retry-wait=0 --file-allocation=none --allow-overwrite=true \
            --console-log-level=warn --summary-interval=0 \
            --log="$dir/aria2.log" --log-level=notice \
            </dev/null >"$dir/aria2.out" 2>&1 &
        pid=$!
        echo "$pid" > "$dir/aria2.pid"
        for ((i = 0; i < start_wait_s * 10; i++)); do
            alive "$pid" || break
            probe "$url" "$secret" && break
            sleep 0.1
        done
        if alive "$pid" && probe "$url" "$secret"; then break; fi
        stop_pid "$pid"
        pid=""
    done
    [ -n "$pid" ] || abandon "$dir" "aria2c did not answer within ${start_wait_s}s, three times"

    ( umask 077; cat > "$state_file.tmp" ) <<STATE
TARN_DAEMON_URL=$url
TARN_DAEMON_SECRET=$secret
TARN_DAEMON_PID=$pid
TARN_HTTP_BASE=http://127.0.0.1:$http_port
TARN_HTTPS_BASE=https://127.0.0.1:$https_port
TARN_TLS_CA=$dir/tls.pem
TARN_CLOSED_BASE=http://127.0.0.1:$closed_port
TARN_DOWNLOAD_DIR=$dir/downloads
TARN_SERVE_DIR=$dir/serve
TARN_PAYLOAD_NAME=payload.bin
TARN_PAYLOAD_SIZE=$payload_bytes
TARN_STATE_DIR=$dir
STATE
    mv "$state_file.tmp" "$state_file"
    echo "aria2_fixture: aria2c pid $pid at $url, files at http://127.0.0.1:$http_port"
}

stop() {
    local state_file=$1
    [ -f "$state_file" ] || { echo "aria2_fixture: nothing to stop"; return 0; }
    local dir
    dir=$(sed -n 's/^TARN_STATE_DIR=//p' "$state_file")
    local f
    for f in aria2.pid http.pid; do
        [ -n "$dir" ] && [ -f "$dir/$f" ] && stop_pid "$(cat "$dir/$f")"
    done
    case "$dir" in
        */tarn-daemon.*) rm -rf "$dir" ;;
    esac
    rm -f "$state_file"
    echo "aria2_fixture: stopped"
}

case "${1:-}" in
    start) [ $# -eq 2 ] || die "usage: aria2_fixture.sh start STATE_FILE"; start "$2" ;;
    stop) [ $# -eq 2 ] || die "usage: aria2_fixture.sh stop STATE_FILE"; stop "$2" ;;
    *) die "usage: aria2_fixture.sh start|stop STATE_FILE" ;;
esac
