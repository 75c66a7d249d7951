#!/usr/bin/env bash
# tarnctl against the fixture's daemon: exit codes for usage, set-up and
# daemon errors; the secret kept off the command line and out of every
# output; and a download added, followed to completion, listed and purged.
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
trap 'rm -rf "$work"' EXIT
( umask 077; printf '%s\n' "$secret" > "$work/token" )
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run WANT_RC ARGS...: runs tarnctl, checks its exit status, and checks
# that the secret shows in neither stream. Output in $work/out, $work/err.
run() {
    local want=$1; shift
    "$tarnctl" "$@" >"$work/out" 2>"$work/err"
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

# Usage errors: 2, before anything is sent.
run 2
expect_err '^tarnctl: no command given'
run 2 --url "$url" --token-file "$work/token" frobnicate
expect_err '^tarnctl: unknown command frobnicate'
run 2 --token "$secret" version
expect_err 'never taken from the command line'
run 2 "--rpc-secret=$secret" version
run 2 --timeout soon version
run 2 --token-file "$work/token" --token-env HOME version
run 2 --url "ftp://127.0.0.1/x" version
run 2 --url "$url" --token-file "$work/token" status
run 2 --url "$url" --token-file "$work/token" list bogus
run 2 --url "$url" --token-file "$work/token" position 0123456789abcdef x set
run 2 --url "$url" --token-file "$work/token" pause 0123456789abcdef --forcefully
run 2 --url "$url" --token-file "$work/token" add-magnet "http://127.0.0.1/x"

# Set-up errors: 3.
run 3 --url "$url" --token-file "$work/no-such-file" version
expect_err '^tarnctl: cannot read the token file'
run 3 --url "$url" --token-env TARNCTL_TEST_UNSET version
( printf 'a\nb\n' > "$work/two-lines" )
run 3 --url "$url" --token-file "$work/two-lines" version
run 3 --url "$url" --token-file "$work/token" add-torrent "$work/no-such.torrent"

# Daemon errors: 1, with the library's texts.
TARNCTL_TEST_TOKEN=wrong run 1 --url "$url" --token-env TARNCTL_TEST_TOKEN version
expect_err '^tarnctl: daemon rejected the token: '
run 1 --url "$url" --token-file "$work/token" status 0123456789abcdef
expect_err '^tarnctl: no such GID .*: GID 0123456789abcdef is not found$'

# The whole path of one download.
ok version
expect_out '^aria2 [0-9]+\.[0-9]+'
expect_out '^tarn [0-9]'
ok add "$http/$payload" --dir "$downloads/tarnctl" --out cli.bin
gid=$(cat "$work/out")
[[ "$gid" =~ ^[0-9a-f]{16}$ ]] || fail "add printed '$gid', not a GID"
end=$((SECONDS + deadline_s))
while :; do
    ok status "$gid"
    grep -q '^status  *complete$' "$work/out" && break
    [ "$SECONDS" -ge "$end" ] && { fail "download $gid not complete after ${deadline_s}s"; break; }
    sleep 0.2
done
expect_out '^progress  *100\.0%'
ok list stopped
expect_out "^$gid  complete  *100\.0% .* cli\.bin$"
ok list
expect_out '^GID  *STATUS  *PROGRESS  *SPEED  *NAME$'
ok files "$gid"
expect_out "^ *1  yes .*/tarnctl/cli\.bin$"
ok options "$gid"
expect_out '^out=cli\.bin$'
cmp -s "$serve/$payload" "$downloads/tarnctl/cli.bin" || fail "the downloaded file differs from the source"
ok purge
ok stat
expect_out '^stopped  *0 '

# Control of a download that stays in the queue.
ok change-global-option max-concurrent-downloads 1
ok add "$http/slow/67108864" --dir "$downloads/tarnctl" --out first.bin
first=$(cat "$work/out")
ok add "$http/slow/67108864" --dir "$downloads/tarnctl" --out second.bin
second=$(cat "$work/out")
ok pause "$second"
ok status "$second"
expect_out '^status  *paused$'
ok change-option "$second" max-download-limit 1K
ok options "$second"
expect_out '^max-download-limit=1024$'
ok position "$second" 0 set
expect_out '^0$'
ok unpause "$second"
ok remove "$second" --force
ok remove "$first" --force
ok change-global-option max-concurrent-downloads 5
end=$((SECONDS + deadline_s))
while ok list active && grep -q "$first" "$work/out"; do
    [ "$SECONDS" -ge "$end" ] && { fail "$first still active"; break; }
    sleep 0.1
done
ok purge

if [ "$failures" -ne 0 ]; then echo "$failures failures"; exit 1; fi
echo "tarnctl: all checks passed"
