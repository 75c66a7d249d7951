#!/usr/bin/env bash
# tarnctl against the fixture's daemon: every command with its table and
# its --json (parsed back), errors worded for people, a hostile daemon
# (control characters, malformed figures, invalid UTF-8, an answer that
# never ends) from the loopback server, and the live view in a tmux
# pseudo-terminal.
#
#   tarnctl_test.sh TARNCTL STATE_FILE
set -uo pipefail
tarnctl=$1 state=$2
deadline_s=20

if [ ! -f "$state" ]; then
    if [ -n "${CI:-}" ]; then echo "FAIL: no daemon state file $state under CI"; exit 1; fi
    echo "[  SKIPPED ] no daemon state file $state (run through ctest)"
    exit 0
fi
get() { sed -n "s/^$1=//p" "$state"; }
url=$(get TARN_DAEMON_URL)
secret=$(get TARN_DAEMON_SECRET)
http=$(get TARN_HTTP_BASE)
downloads=$(get TARN_DOWNLOAD_DIR)
serve=$(get TARN_SERVE_DIR)
payload=$(get TARN_PAYLOAD_NAME)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnctl-test.XXXXXX")
tmux_socket="tarnctl-test-$$"
cleanup() {
    local v
    for ((v = 1; v <= ${views:-0}; v++)); do tmux -L "$tmux_socket-$v" kill-server 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
( umask 077; printf '%s\n' "$secret" > "$work/token"; printf 'wrong\n' > "$work/wrong" )
export XDG_CONFIG_HOME="$work/config"
unset TARNCTL_URL TARNCTL_TOKEN_FILE COLUMNS
# File names of this run: a partial file left by an earlier run in the same
# fixture would make aria2 resume with a Range request the slow path refuses.
run_id=$$
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run WANT_RC ARGS...: runs tarnctl, checks its exit status, and checks
# that the secret shows in neither stream. Output in $work/out, $work/err.
run() {
    local want=$1; shift
    timeout 30 "$tarnctl" "$@" >"$work/out" 2>"$work/err" </dev/null
    local rc=$?
    if [ "$rc" -ne "$want" ]; then
        fail "tarnctl $* exited $rc, want $want"
        sed 's/^/  stdout: /' "$work/out"; sed 's/^/  stderr: /' "$work/err"
    fi
    if grep -qF -- "$secret" "$work/out" "$work/err"; then fail "tarnctl $* printed the secret"; fi
}
ok() { run 0 --url "$url" --token-file "$work/token" "$@"; }
expect_out() { grep -qE -- "$1" "$work/out" || fail "stdout lacks /$1/: $(head -c 300 "$work/out")"; }
expect_err() { grep -qE -- "$1" "$work/err" || fail "stderr lacks /$1/: $(head -c 300 "$work/err")"; }
no_out() { [ ! -s "$work/out" ] || fail "stdout not empty: $(head -c 200 "$work/out")"; }
no_err() { [ ! -s "$work/err" ] || fail "stderr not empty: $(head -c 200 "$work/err")"; }
# json EXPR: evaluates a Python expression over the parsed stdout (as j);
# a stdout that is not one JSON document fails.
json() {
    python3 -c 'import json, sys
j = json.load(open(sys.argv[1]))
print(eval(sys.argv[2]))' "$work/out" "$1" 2>"$work/json-err" || {
        fail "stdout is not JSON for $1: $(head -c 300 "$work/out") $(cat "$work/json-err")"
        echo "<not json>"
    }
}
expect_json() { [ "$(json "$1")" = "$2" ] || fail "JSON $1 is '$(json "$1")', want '$2'"; }
# The bytes a terminal must never see from the daemon: C0 controls other
# than LF, DEL, and the C1 controls in UTF-8.
terminal_safe() {
    python3 -c 'import re, sys
data = open(sys.argv[1], "rb").read()
sys.exit(1 if re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", data) else 0)' "$work/out" ||
        fail "control characters reached the terminal: $(od -c "$work/out" | head -5)"
}

# --- errors for people, nothing on stdout
run 1 --url "$url" --token-file "$work/wrong" version
expect_err '^tarnctl: the daemon rejected the secret; check --token-file .*/wrong$'
no_out
run 1 --url "$url" list
expect_err '^tarnctl: no secret was given; the daemon wants one'
no_out
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "more than one error line: $(cat "$work/err")"
run 1 --url "$url" --token-file "$work/token" status 0123456789abcdef
expect_err '^tarnctl: GID 0123456789abcdef is not found \(no such download'
# The first line of the token file is the secret; what follows is not.
printf '%s\r\nsomething else\n' "$secret" > "$work/token-crlf"; chmod 600 "$work/token-crlf"
run 0 --url "$url" --token-file "$work/token-crlf" version
# Standard input, and the environment's defaults.
printf '%s\n' "$secret" | "$tarnctl" --url "$url" --token-file - version >"$work/out" 2>"$work/err" ||
    fail "--token-file - failed: $(cat "$work/err")"
TARNCTL_URL=$url TARNCTL_TOKEN_FILE=$work/token run 0 session-info
expect_out '^session [0-9a-f]+$'

# --- daemon-wide reads
ok version
expect_out '^aria2 [0-9]+\.[0-9]+'
expect_out '^tarnctl [0-9.]+, libtarn [0-9.]+$'
ok version --json
expect_json 'j["version"].count(".") >= 1' True
ok --json session-info
expect_json 'len(j["sessionId"]) > 0' True
ok stat
expect_out '^active  *[0-9]+$'
ok stat --json
expect_json 'sorted(j)[:2]' "['downloadSpeed', 'numActive']"
ok get-global-option dir
expect_out "^dir=$downloads\$"
ok get-global-option --json
expect_json 'j["dir"]' "$downloads"

# --- the whole path of one download
ok add "$http/$payload" --dir "$downloads/tarnctl" --out cli.bin
gid=$(cat "$work/out")
[[ "$gid" =~ ^[0-9a-f]{16}$ ]] || fail "add printed '$gid', not a GID"
end=$((SECONDS + deadline_s))
while :; do
    ok status "$gid" --json
    [ "$(json 'j["status"]')" = complete ] && break
    [ "$SECONDS" -ge "$end" ] && { fail "download $gid not complete after ${deadline_s}s"; break; }
    sleep 0.2
done
ok status "$gid"
expect_out '^status  *complete$'
expect_out '^progress  *100\.0% \(1\.0 MiB of 1\.0 MiB\)$'
ok list stopped
expect_out '^GID  *STATUS  *PROGRESS  *SIZE  *DOWN  *UP  *ETA  *NAME$'
expect_out "^$gid  complete  *100\.0%  *1\.0 MiB .* cli\.bin$"
ok list --json
expect_json "[t['status'] for t in j if t['gid'] == '$gid']" "['complete']"
ok files "$gid"
expect_out "^1  yes  *100\.0%  *1\.0 MiB  .*/tarnctl/cli\.bin$"
ok files "$gid" --json
expect_json 'j[0]["length"]' 1048576
ok get-option "$gid" out
expect_out '^out=cli\.bin$'
ok options "$gid" --json
expect_json 'j["out"]' cli.bin
cmp -s "$serve/$payload" "$downloads/tarnctl/cli.bin" || fail "the downloaded file differs from the source"
ok remove-result "$gid"
no_out
run 1 --url "$url" --token-file "$work/token" status "$gid"
ok purge --json
expect_json 'j' OK
ok stat
expect_out '^stopped  *0 '

# A magnet link waits for its metadata (there is no peer to give it here).
ok add-magnet "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=My+m-$run_id" --json
magnet=$(json 'j')
ok status "$magnet"
expect_out '^gid  *[0-9a-f]{16}$'
# Until then its name is the link's dn=, marked as such.
expect_out "^name +\(magnet\) My m-$run_id$"
ok list active
expect_out "^$magnet +active .* \(magnet\) My m-$run_id$"
# --json carries what tarnctl derives beside the daemon's members.
ok status "$magnet" --json
expect_json '(j["name"], j["name_from"], j["eta"], j["daemon"], j["infoHash"])' \
    "('My m-$run_id', 'magnet', None, '', '0123456789abcdef0123456789abcdef01234567')"
ok list active --json
expect_json "[(t['name'], t['name_from'], type(t['progress']).__name__) for t in j if t['gid'] == '$magnet']" \
    "[('My m-$run_id', 'magnet', 'float')]"
ok remove "$magnet" --force
end=$((SECONDS + deadline_s))
while ok status "$magnet" --json; [ "$(json 'j["status"]')" != removed ]; do
    [ "$SECONDS" -ge "$end" ] && { fail "$magnet not removed"; break; }
    sleep 0.1
done
ok remove-result "$magnet" --json
expect_json 'j' OK

# --- the table fits COLUMNS (80 when not a terminal): the name shrinks with
# an ellipsis, a failed row says why in short, no line wraps; --wide shows
# everything whole.
long="Some.Very.Long.Release.Name.With.Many.Parts.2027.1080p.x264-$run_id.mkv"
ok add "$http/missing/$long" --dir "$downloads/tarnctl"
failed=$(cat "$work/out")
end=$((SECONDS + deadline_s))
while ok status "$failed" --json; [ "$(json 'j["status"]')" != error ]; do
    [ "$SECONDS" -ge "$end" ] && { fail "$failed did not fail"; break; }
    sleep 0.1
done
ok status "$failed" --json
reason="$(json 'j["errorCode"]') $(json 'j["errorMessage"]')"
# fits COLS: no line of stdout is wider than COLS columns.
fits() {
    python3 -c 'import sys
sys.exit(any(len(l) > int(sys.argv[2]) for l in open(sys.argv[1], encoding="utf-8").read().splitlines()))' \
        "$work/out" "$1" || fail "a line is wider than $1 columns: $(cat "$work/out")"
}
for cols in 80 60 40 ""; do
    COLUMNS=$cols ok list
    fits "${cols:-80}"
    expect_out '^GID +STATUS .*NAME +ERROR$'
    expect_out "^$failed +error "
done
# The cut is marked with an ellipsis in a UTF-8 locale, with ~ elsewhere.
COLUMNS=80 LC_ALL=C.UTF-8 ok list stopped
expect_out "^$failed +error .* Some\.Very\.Long\.[^ ]*… +${reason:0:6}"
COLUMNS=80 LC_ALL=C ok list stopped
expect_out "^$failed +error .* Some\.Very\.Long\.[^ ]*~ +${reason:0:6}"
COLUMNS=80 ok list --wide
expect_out "^$failed +error .*$long +$reason\$"
ok remove-result "$failed"

# --- control of downloads that stay in the queue
ok change-global-option max-concurrent-downloads 1
no_err
run 2 --url "$url" --token-file "$work/token" change-global-option max-concurent-downloads 1
expect_err '^tarnctl: max-concurent-downloads is not an option key tarnctl knows \(did you mean max-concurrent-downloads\?\); --force sends it all the same$'
ok change-global-option max-concurent-downloads 1 --force
expect_err 'warning: max-concurent-downloads is not an option key tarnctl knows \(did you mean max-concurrent-downloads\?\)'
ok change-global-option max-concurrent-downloads 1
ok add "$http/slow/67108864" --dir "$downloads/tarnctl" --out first-$run_id.bin
first=$(cat "$work/out")
ok add "$http/slow/67108864" --dir "$downloads/tarnctl" --option out=second-$run_id.bin --json
second=$(json 'j')
ok pause "$second"
ok status "$second"
expect_out '^status  *paused$'
ok change-option "$second" max-download-limt 1K --force
expect_err 'warning: max-download-limt is not .* \(did you mean max-download-limit\?\)'
ok change-option "$second" max-download-limit 1K
no_err
ok get-option "$second" max-download-limit
expect_out '^max-download-limit=1024$'
ok position "$second" 0 set
expect_out '^0$'
ok position "$second" 0 end --json
expect_json 'j' 0
ok uris "$first"
expect_out "^used  *$http/slow/67108864\$"
ok uris "$first" --json
expect_json 'j[0]["status"]' used
ok change-uri "$first" "$http/slow/67108864" --position 0
expect_out '^deleted 0, added 1$'
ok change-uri "$first" "$http/slow/67108864" --json
expect_json 'j' '[0, 1]'
# A GID typed short (a unique prefix, which the daemon takes) reaches its
# download through the write commands that read an answer back.
ok change-option "${second:0:10}" max-download-limit 2K
ok get-option "$second" max-download-limit
expect_out '^max-download-limit=2048$'
ok position "${second:0:10}" 0 set
expect_out '^0$'
ok change-uri "${first:0:10}" "$http/slow/67108864" --position 0
expect_out '^deleted 0, added 1$'
end=$((SECONDS + deadline_s))
while ok servers "$first" --json && [ "$(json 'len(j)')" = 0 ]; do
    [ "$SECONDS" -ge "$end" ] && { fail "no servers for $first"; break; }
    sleep 0.2
done
expect_json 'j[0]["servers"][0]["uri"]' "$http/slow/67108864"
ok servers "$first"
expect_out "^ *1  .*/s  $http/slow/67108864"
ok peers "$first" --json
expect_json 'j' '[]'
ok peers "$first"
expect_out '^ADDRESS  *DOWN  *UP  *SEEDER$'
ok list active
expect_out "^$first  active .* first-$run_id\.bin$"
ok unpause "$second"
ok pause-all --json
expect_json 'j' OK
ok unpause-all
ok save-session
ok remove "$second" "$first" --force --json
expect_json '[(r["gid"], r["ok"], r["result"]) for r in j]' "[('$second', True, '$second'), ('$first', True, '$first')]"
ok change-global-option max-concurrent-downloads 5 --json
expect_json "j" OK
end=$((SECONDS + deadline_s))
while ok list active && grep -q "$first" "$work/out"; do
    [ "$SECONDS" -ge "$end" ] && { fail "$first still active"; break; }
    sleep 0.1
done
ok purge

# --- any method through call; writes only when asked for
ok call system.listMethods
expect_json '"aria2.addUri" in j' True
ok call aria2.getVersion --json
expect_json '"version" in j' True
run 2 --url "$url" --token-file "$work/token" call aria2.pauseAll
expect_err '^tarnctl: aria2.pauseAll changes the daemon: add --allow-writes to send it$'
ok call aria2.unpauseAll --allow-writes
expect_json 'j' OK
run 2 --url "$url" --token-file "$work/token" call aria2.tellStatus '["x"'

# --- adding: mirrors, options, position, Metalink and torrent files
ok change-global-option max-concurrent-downloads 1
ok add "$http/slow/67108864" --dir "$downloads/tarnctl" --out busy-$run_id.bin
busy=$(cat "$work/out")
ok add "$http/slow/67108864" --dir "$downloads/tarnctl" --out later-$run_id.bin
later=$(cat "$work/out")
ok add "$http/slow/67108864" "$http/slow/67108864" --dir "$downloads/tarnctl" \
    --out mirrors-$run_id.bin --option max-download-limit=1K --option max-download-limt=1K \
    --option header=X-Tarn-A:1 --option header=X-Tarn-B:2 --position 0 --force
expect_err 'warning: max-download-limt is not .* \(did you mean max-download-limit\?\)'
mirrors=$(cat "$work/out")
ok list waiting --json
expect_json '[t["gid"] for t in j]' "['$mirrors', '$later']"
expect_json 'len(j[0]["files"][0]["uris"])' 2
ok get-option "$mirrors" max-download-limit
expect_out '^max-download-limit=1024$'
ok remove "$busy" "$later" "$mirrors" --force
ok change-global-option max-concurrent-downloads 5
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<metalink xmlns="urn:ietf:params:xml:ns:metalink">'
    echo "  <file name=\"meta-$run_id.bin\">"
    echo "    <size>$(stat -c %s "$serve/$payload")</size>"
    echo "    <url>$http/$payload</url>"
    echo '  </file>'
    echo '</metalink>'
} >"$work/one.meta4"
ok add-metalink "$work/one.meta4" --dir "$downloads/tarnctl"
meta=$(cat "$work/out")
[[ "$meta" =~ ^[0-9a-f]{16}$ ]] || fail "add-metalink printed '$meta', not one GID"
# wait_complete GID WHAT: polls until the download is complete.
wait_complete() {
    local end=$((SECONDS + deadline_s))
    while ok status "$1" --json; [ "$(json 'j["status"]')" != complete ]; do
        [ "$SECONDS" -ge "$end" ] && { fail "$2 download $1 not complete"; return 1; }
        sleep 0.2
    done
}
wait_complete "$meta" Metalink
cmp -s "$serve/$payload" "$downloads/tarnctl/meta-$run_id.bin" || fail "the Metalink copy differs"
# A single-file torrent whose web seed is the loopback server.
python3 - "$serve/$payload" "$http/$payload" "$work/one.torrent" "torrent-$run_id.bin" <<'PY'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
piece = 262144
pieces = b"".join(hashlib.sha1(data[i:i + piece]).digest() for i in range(0, len(data), piece))
def enc(v):
    if isinstance(v, int): return b"i%de" % v
    if isinstance(v, str): v = v.encode()
    if isinstance(v, bytes): return b"%d:%s" % (len(v), v)
    if isinstance(v, list): return b"l" + b"".join(map(enc, v)) + b"e"
    return b"d" + b"".join(enc(k) + enc(v[k]) for k in sorted(v)) + b"e"
info = {"name": sys.argv[4], "length": len(data), "piece length": piece, "pieces": pieces}
open(sys.argv[3], "wb").write(enc({"info": info, "url-list": sys.argv[2]}))
PY
ok add-torrent "$work/one.torrent" --dir "$downloads/tarnctl" --option seed-time=0 --json
torrent=$(json 'j')
wait_complete "$torrent" torrent
cmp -s "$serve/$payload" "$downloads/tarnctl/torrent-$run_id.bin" || fail "the torrent's copy differs"
ok purge

# --- a hostile daemon: control characters in every text
hostile() { run "$1" --url "$http/rpc/$2" "${@:3}"; }
for wide in "" --wide; do
    hostile 0 names list $wide
    terminal_safe
    [ "$(wc -l <"$work/out")" -eq 2 ] || fail "a name split the table: $(cat "$work/out")"
done
expect_out '^00000000000000a1  active  *50\.0% .*evil.*fake-row.*\.bin$'
hostile 0 names list --json
terminal_safe_json=$(python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); print(b"\x1b" not in d and b"\x7f" not in d)' "$work/out")
[ "$terminal_safe_json" = True ] || fail "--json let ESC or DEL through raw"
expect_json 'j[0]["files"][0]["path"].endswith("evil\x1b[2J\x1b]0;pwned\x07\r\nfake-row\x9b31m\x7f.bin")' True
for args in "status 00000000000000a1" "files 00000000000000a1" version; do
    # shellcheck disable=SC2086
    hostile 0 names $args
    terminal_safe
done
# Columns line up by display width: a status of three wide characters takes
# six columns, so each URI starts in the same column.
LC_ALL=C.UTF-8 hostile 0 names uris 00000000000000a1
python3 -c 'import sys, unicodedata
def width(s): return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in s)
cols = {width(l[:l.index("http") if "http" in l else l.index("URI")]) for l in open(sys.argv[1], encoding="utf-8")}
sys.exit(0 if len(cols) == 1 else 1)' "$work/out" || fail "the uris table is not aligned: $(cat "$work/out")"
# Malformed figures fail the command, with nothing on stdout.
for case in negative letters unit empty real; do
    hostile 1 "$case" stat
    expect_err '^tarnctl: the daemon sent a malformed "numActive"'
    no_out
done
hostile 0 integer stat
expect_out '^active  *3$'
hostile 1 task-figure list
expect_err 'malformed "totalLength" for download 00000000000000a1'
no_out
hostile 1 badutf8 version
no_out
start=$SECONDS
hostile 1 endless --timeout 1500 version
expect_err 'did not answer within 1500 ms; raise --timeout'
[ $((SECONDS - start)) -le 10 ] || fail "a never-ending answer held tarnctl $((SECONDS - start))s"

# --- the live view
ok add "$http/slow/67108864" --dir "$downloads/tarnctl" --out live-$run_id.bin
live=$(cat "$work/out")
# Not on a terminal: one plain table.
ok top
expect_out '^down .* active 1 '
expect_out "^$live  active .* live-$run_id\.bin$"
# --json: one JSON object a line per event.
"$tarnctl" --url "$url" --token-file "$work/token" top --json --interval 0.2 >"$work/events" 2>&1 &
events_pid=$!
sleep 1
ok pause "$live"
sleep 1
kill -TERM "$events_pid"; wait "$events_pid"
python3 -c 'import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
sys.exit(0 if any(e["event"] == "pause" and e["gid"] == sys.argv[2] for e in lines) else 1)' \
    "$work/events" "$live" || fail "top --json gave no pause event: $(head -c 300 "$work/events")"
ok unpause "$live"

if command -v tmux >/dev/null; then
    # top_in_tmux ARGS...: starts the view in a detached pane of
    # $top_size (150x40 unless set), under
    # a wrapper that ignores SIGINT itself (the view gets the default),
    # writes the view's pid to $work/top.pid and how it ended to
    # $work/top.rc: its exit status, or minus the signal that ended it. Each view gets a tmux server of its own: a
    # new session on a server that is still shutting down would die with it.
    echo 'set -g remain-on-exit on' >"$work/tmux.conf"
    views=0
    top_in_tmux() {
        views=$((views + 1))
        sock="$tmux_socket-$views"
        rm -f "$work/top.rc" "$work/top.pid"
        local size=${top_size:-150x40}
        tmux -L "$sock" -f "$work/tmux.conf" new-session -d -x "${size%x*}" -y "${size#*x}" python3 -c '
import signal, subprocess, sys
signal.signal(signal.SIGINT, signal.SIG_IGN)
view = subprocess.Popen(sys.argv[3:], preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
open(sys.argv[2], "w").write("%d" % view.pid)
open(sys.argv[1], "w").write("%d" % view.wait())' \
            "$work/top.rc" "$work/top.pid" "$tarnctl" --url "$url" --token-file "$work/token" top "$@"
    }
    pane() { tmux -L "$sock" display-message -p "$1"; }
    keys() { tmux -L "$sock" send-keys "$@"; }
    screen() { tmux -L "$sock" capture-pane -p >"$work/screen" 2>/dev/null; }
    wait_screen() {
        local end=$((SECONDS + 10))
        while screen; ! grep -qE -- "$1" "$work/screen"; do
            [ "$SECONDS" -ge "$end" ] && { fail "the view never showed /$1/: $(cat "$work/screen")"; return 1; }
            sleep 0.2
        done
    }
    # wait_end HOW: the view ended as HOW (see top_in_tmux) and left the
    # terminal's normal screen in place.
    wait_end() {
        local end=$((SECONDS + 10))
        while [ ! -s "$work/top.rc" ]; do
            [ "$SECONDS" -ge "$end" ] && { fail "the view did not end"; return 1; }
            sleep 0.1
        done
        [ "$(cat "$work/top.rc")" = "$1" ] || fail "the view ended as $(cat "$work/top.rc"), want $1"
        [ "$(pane '#{alternate_on}')" = 0 ] || fail "the terminal was left in the view's screen"
        tmux -L "$sock" kill-server 2>/dev/null
    }
    wait_status() {
        local end=$((SECONDS + 10))
        while ok status "$live" --json; ! [[ "$(json 'j["status"]')" =~ ^($1)$ ]]; do
            [ "$SECONDS" -ge "$end" ] && { fail "$live is not $1 after a key"; return 1; }
            sleep 0.2
        done
    }

    top_in_tmux --allow-writes
    wait_screen "$live +active .*\[[#.]{20}\] .*live-$run_id\.bin"
    wait_screen '^GID +STATUS +PROGRESS +SIZE +DOWN +UP +ETA +NAME'
    keys p
    wait_status paused
    wait_screen "paused $live"
    wait_screen "recent events"
    # The event pane puts the time and the kind before the name.
    wait_screen "^[0-9]{2}:[0-9]{2}:[0-9]{2} pause +live-$run_id\.bin$"
    keys u
    wait_status 'active|waiting'
    keys q
    wait_end 0

    # A small screen gives the downloads its lines first: five rows at
    # 50x12, beside what is left for the events.
    small=()
    for i in 1 2 3 4; do
        ok add "$http/slow/67108864" --dir "$downloads/tarnctl" --out "small$i-$run_id.bin" --option pause=true
        small+=("$(cat "$work/out")")
    done
    top_size=50x12 top_in_tmux
    wait_screen "small4-"
    [ "$(grep -cE '^(active|paused) ' "$work/screen")" = 5 ] ||
        fail "the 50x12 view lacks a download's row: $(cat "$work/screen")"
    keys q
    wait_end 0
    ok remove "${small[@]}" --force

    # Without --allow-writes the keys change nothing; SIGTERM restores the
    # terminal and ends the view as the signal does.
    top_in_tmux
    wait_screen "$live"
    keys p
    wait_screen 'writes are off'
    ok status "$live"
    expect_out '^status  *(active|waiting)$'
    kill -TERM "$(cat "$work/top.pid")"
    wait_end -15
    # Ctrl-C likewise.
    top_in_tmux
    wait_screen "$live"
    keys C-c
    wait_end -2
else
    echo "tmux is not installed: the live view in a terminal is not checked"
fi
ok remove "$live" --force
ok purge

if [ "$failures" -ne 0 ]; then echo "$failures failures"; exit 1; fi
echo "tarnctl: all checks passed"
