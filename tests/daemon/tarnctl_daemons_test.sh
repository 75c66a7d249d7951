#!/usr/bin/env bash
# tarnctl against two real daemons and one that is not there: named
# daemons from the config file, tarnctl daemons, --all, several GIDs with a bad
# one in the middle, wait on a download that completes and on one that
# fails, events (--json, --exec with a hostile file name, --autoclear),
# add -i with mirrors and options read back, and top in tmux at 80x24 and
# 200x50. The first daemon is the fixture's; the second is started here
# the same way and stopped on exit.
#
#   tarnctl_daemons_test.sh TARNCTL STATE_FILE
set -uo pipefail
tarnctl=$1 state=$2
here=$(cd "$(dirname "$0")" && pwd)
deadline_s=20

if [ ! -f "$state" ]; then
    if [ -n "${CI:-}" ]; then echo "FAIL: no daemon state file $state under CI"; exit 1; fi
    echo "[  SKIPPED ] no daemon state file $state (run through ctest)"
    exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnctl-daemons.XXXXXX")
tmux_socket="tarnctl-daemons-$$"
cleanup() {
    tmux -L "$tmux_socket" kill-server 2>/dev/null
    [ -n "${events_pid:-}" ] && kill "$events_pid" 2>/dev/null
    [ -n "${late_pid:-}" ] && kill "$late_pid" 2>/dev/null
    "$here/aria2_fixture.sh" stop "$work/second.env" >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
"$here/aria2_fixture.sh" start "$work/second.env" >/dev/null || { echo "FAIL: no second daemon"; exit 1; }

get() { sed -n "s/^$2=//p" "$1"; }
url1=$(get "$state" TARN_DAEMON_URL) secret1=$(get "$state" TARN_DAEMON_SECRET)
http=$(get "$state" TARN_HTTP_BASE) closed=$(get "$state" TARN_CLOSED_BASE)
downloads=$(get "$state" TARN_DOWNLOAD_DIR) serve=$(get "$state" TARN_SERVE_DIR)
url2=$(get "$work/second.env" TARN_DAEMON_URL) secret2=$(get "$work/second.env" TARN_DAEMON_SECRET)
run_id=$$

export XDG_CONFIG_HOME="$work/config"
unset TARNCTL_URL TARNCTL_TOKEN_FILE TARNCTL_DAEMON
mkdir -p "$XDG_CONFIG_HOME/tarnctl"
chmod 700 "$XDG_CONFIG_HOME/tarnctl"
( umask 077; printf '%s\n' "$secret2" >"$work/token2"
  cat >"$XDG_CONFIG_HOME/tarnctl/config" <<CONF
# the default is the fixture's daemon
daemon = one
[one]
url = $url1
secret = $secret1
[two]
url = $url2
token-file = $work/token2
[gone]
url = $closed/jsonrpc
timeout = 500ms
CONF
)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() {
    local want=$1; shift
    timeout 30 "$tarnctl" "$@" >"$work/out" 2>"$work/err" </dev/null
    local rc=$?
    if [ "$rc" -ne "$want" ]; then
        fail "tarnctl $* exited $rc, want $want"
        sed 's/^/  stdout: /' "$work/out"; sed 's/^/  stderr: /' "$work/err"
    fi
    if grep -qF -e "$secret1" -e "$secret2" "$work/out" "$work/err"; then fail "tarnctl $* printed a secret"; fi
}
expect_out() { grep -qE -- "$1" "$work/out" || fail "stdout lacks /$1/: $(head -c 400 "$work/out")"; }
expect_err() { grep -qE -- "$1" "$work/err" || fail "stderr lacks /$1/: $(head -c 400 "$work/err")"; }
# The daemon pauses an active download once it has closed its connections,
# a moment after it answered: ask again for a few seconds before judging.
expect_status() {
    local daemon=$1 gid=$2 want=$3 end=$((SECONDS + 10))
    while :; do
        timeout 30 "$tarnctl" -d "$daemon" status "$gid" >"$work/out" 2>"$work/err" </dev/null
        grep -qE "^status +$want\$" "$work/out" && return 0
        [ "$SECONDS" -ge "$end" ] && { fail "$gid on $daemon is not $want: $(head -c 400 "$work/out")"; return 1; }
        sleep 0.2
    done
}
json() {
    python3 -c 'import json, sys
j = json.load(open(sys.argv[1]))
print(eval(sys.argv[2]))' "$work/out" "$1" 2>"$work/json-err" || {
        fail "stdout is not JSON for $1: $(head -c 300 "$work/out") $(cat "$work/json-err")"
        echo "<not json>"
    }
}
expect_json() { [ "$(json "$1")" = "$2" ] || fail "JSON $1 is '$(json "$1")', want '$2'"; }

# --- which daemon answers a command
run 0 version
run 0 -d two session-info
s2=$(cat "$work/out")
run 0 session-info
[ "$(cat "$work/out")" != "$s2" ] || fail "-d two and the default reached the same daemon"
TARNCTL_DAEMON=two run 0 session-info
[ "$(cat "$work/out")" = "$s2" ] || fail "TARNCTL_DAEMON=two did not pick the second daemon"
# A daemon picked by name keeps its own URL whatever TARNCTL_URL says.
TARNCTL_URL=$closed/jsonrpc run 0 --daemon two session-info
run 1 -d gone version
expect_err "no daemon answers at $closed/jsonrpc"
run 3 -d three version
expect_err '^tarnctl: no daemon is called three: the known ones are one, two, gone$'

# --- daemons: each probed at once; one that is not there costs its limit once
start=$SECONDS
run 1 daemons
[ $((SECONDS - start)) -le 5 ] || fail "daemons took $((SECONDS - start))s"
expect_out '^\* +one +http://127\.0\.0\.1:[0-9]+/jsonrpc +yes, aria2 [0-9.]+$'
expect_out '^ +two +.* +yes, aria2 '
expect_out '^ +gone +.* +no: no daemon answers'
run 1 daemons --json
expect_json '[(d["daemon"], d["answers"], d["default"]) for d in j]' \
    "[('one', True, True), ('two', True, False), ('gone', False, False)]"

# --- --all: every daemon at once; the one that is not there is its own line
run 0 -d two add "$http/slow/67108864" --out all-$run_id.bin
on_two=$(cat "$work/out")
run 0 -d one add "$http/slow/67108864" --out all1-$run_id.bin
on_one=$(cat "$work/out")
start=$SECONDS
run 1 list --all
[ $((SECONDS - start)) -le 5 ] || fail "list --all took $((SECONDS - start))s"
expect_out '^DAEMON +GID +STATUS '
expect_out "^two +$on_two +active .* all-$run_id\\.bin$"
expect_out "^one +$on_one +active .* all1-$run_id\\.bin$"
expect_err '^tarnctl: gone: no daemon answers at '
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "list --all: not one line for the daemon that is gone: $(cat "$work/err")"
run 1 list active -a --json
expect_json "sorted((t['daemon'], t['gid']) for t in j if t['gid'] in ('$on_one', '$on_two'))" "$(python3 -c "print(sorted([('one', '$on_one'), ('two', '$on_two')]))")"
expect_json 'all("daemon" in t for t in j)' True
# What tarnctl derives, beside the daemon's members, as without --all.
expect_json "[(t['name'], type(t['progress']).__name__, 'eta' in t) for t in j if t['gid'] == '$on_two']" \
    "[('all-$run_id.bin', 'float', True)]"
run 1 stat --all
expect_out '^one +[0-9.]+ [KMG]?i?B/s +[0-9.]+ [KMG]?i?B/s +[0-9]+ +[0-9]+ +[0-9]+$'
expect_out '^gone +- +- +- +- +-$'
run 1 stat --all --json
expect_json '[s["daemon"] for s in j]' "['one', 'two']"
run 1 status --all "$on_two"
expect_out '^daemon +two$'
expect_out "^gid +$on_two$"
run 1 status --all "$on_two" --json
expect_json '(j["daemon"], j["gid"])' "('two', '$on_two')"
expect_json '(j["name"], type(j["progress"]).__name__, "eta" in j)' "('all-$run_id.bin', 'float', True)"
run 1 pause-all --all --json
expect_json '[(r["daemon"], r["ok"]) for r in j]' "[('one', True), ('two', True), ('gone', False)]"
expect_status two "$on_two" paused
expect_status one "$on_one" paused
run 1 unpause-all -a
# A GID under --all acts on the daemon that holds it.
run 1 pause --all "$on_two" 0123456789abcdef "$on_one"
expect_err '^tarnctl: GID 0123456789abcdef is not found on any daemon$'
expect_err '^tarnctl: gone: no daemon answers'
[ "$(wc -l <"$work/err")" -eq 2 ] || fail "pause --all: not one line per failure: $(cat "$work/err")"
expect_status two "$on_two" paused
expect_status one "$on_one" paused
run 1 unpause -a "$on_two" "$on_one" --json
expect_json '[(r["gid"], r["daemon"], r["ok"]) for r in j]' "[('$on_two', 'two', True), ('$on_one', 'one', True)]"
# change-option and wait too, each GID on its daemon.
run 1 change-option --all "$on_two" max-download-limit 1K
run 0 -d two get-option "$on_two" max-download-limit
expect_out '^max-download-limit=1024$'
run 1 change-option -a 0123456789abcdef max-download-limit 1K
expect_err '^tarnctl: GID 0123456789abcdef is not found on any daemon$'
run 1 wait --all "$on_two" "$on_one" 0123456789abcdef --timeout 300ms --json
expect_json '[(r["gid"], r["daemon"], r["status"]) for r in j]' \
    "[('0123456789abcdef', '', 'unknown'), ('$on_two', 'two', 'timeout'), ('$on_one', 'one', 'timeout')]"
expect_err "^tarnctl: $on_two on two: not complete after 0\.3 s$"
expect_err '^tarnctl: gone: no daemon answers'
run 1 top --all
expect_out "^two +$on_two "
run 2 -d two list --all
expect_err 'give it no --daemon'
run 0 -d one remove --force "$on_one"
run 0 -d two remove --force "$on_two"
run 1 purge --all

# --- several GIDs, one bad in the middle: every one is tried
run 0 -d two change-global-option max-concurrent-downloads 1
run 0 -d two add "$http/slow/67108864" --out a-$run_id.bin
a=$(cat "$work/out")
run 0 -d two add "$http/slow/67108864" --out c-$run_id.bin
c=$(cat "$work/out")
# The completion script offers the GIDs of the daemon the line names.
"$tarnctl" completion bash >"$work/c.bash"
PATH="$(dirname "$tarnctl"):$PATH" bash -c 'source "$1"; COMP_WORDS=(tarnctl -d two pause "")
    COMP_CWORD=4; _tarnctl; printf "%s\n" "${COMPREPLY[@]}"' _ "$work/c.bash" >"$work/gids"
grep -qx "$a" "$work/gids" && grep -qx "$c" "$work/gids" || fail "GIDs not completed: $(cat "$work/gids")"
bad=0123456789abcdef
run 1 -d two pause "$a" "$bad" "$c"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "not one line per failure: $(cat "$work/err")"
expect_err "^tarnctl: GID $bad is not found"
expect_status two "$c" paused
expect_status two "$a" paused
run 1 -d two pause "$a"
expect_err "^tarnctl: $a is already paused$"
# The daemon judges a GID that is not written out in full: a unique
# prefix reaches the download, and a text that is no GID is its refusal.
run 0 -d two unpause "${a:0:10}"
expect_status two "$a" '(active|waiting)'
run 0 -d two pause "${a:0:10}"
expect_status two "$a" paused
run 1 -d two pause not-a-gid
expect_err '^tarnctl: Invalid GID not-a-gid \(no such download'
run 1 -d two unpause "$a" "$bad" "$c" --json
expect_json '[(r["gid"], r["ok"]) for r in j]' "[('$a', True), ('$bad', False), ('$c', True)]"
expect_json 'j[1]["error"]["code"]' 1
expect_json 'j[0]["result"]' "$a"
run 1 -d two remove --force "$bad" "$a" "$c"
expect_err "$bad"
run 0 -d two change-global-option max-concurrent-downloads 5

# --- add -i: mirrors and options read back; a refused line does not stop the rest
printf '# one download a line\n%s\t%s\n  out=in-%s.bin\n\tmax-download-limit=2M\n\n%s\n  out=in2-%s.bin\n  split=3\n' \
    "$http/slow/67108864" "$http/slow/67108864" "$run_id" "$http/slow/67108864" "$run_id" >"$work/input"
run 0 -d two change-global-option max-concurrent-downloads 1
run 0 -d two add -i "$work/input" --dir "$downloads/tarnctl"
mapfile -t ins <"$work/out"
[ "${#ins[@]}" -eq 2 ] || fail "add -i printed ${#ins[@]} GIDs, want 2"
run 0 -d two get-option "${ins[0]}" out max-download-limit dir --json
expect_json '(j["out"], j["max-download-limit"], j["dir"])' "('in-$run_id.bin', '2097152', '$downloads/tarnctl')"
run 0 -d two get-option "${ins[1]}" out split --json
expect_json '(j["out"], j["split"])' "('in2-$run_id.bin', '3')"
run 0 -d two status "${ins[0]}" --json
expect_json 'len(j["files"][0]["uris"])' 2
run 0 -d two remove --force "${ins[@]}"
printf '%s\n  bogus line\n' "$http/x" | timeout 10 "$tarnctl" -d two add -i - >"$work/out" 2>"$work/err"
[ $? -eq 3 ] && grep -q 'standard input, line 2: an indented line is key=value' "$work/err" ||
    fail "a bad input line was not refused: $(cat "$work/err")"
printf '%s\n%s\n' "$http/payload.bin" "bogus:scheme" | timeout 10 "$tarnctl" -d two add -i - --dir "$downloads/tarnctl" --json >"$work/out" 2>"$work/err"
[ $? -eq 1 ] || fail "add -i with a refused line did not exit 1"
expect_json '[r["ok"] for r in j]' '[True, False]'
expect_err '^tarnctl: standard input, line 2: '
run 0 -d two change-global-option max-concurrent-downloads 5

# --- wait: one that completes (exit 0), one that fails (exit 1, named)
run 0 add "$http/payload.bin" --dir "$downloads/tarnctl" --out waited-$run_id.bin
done_gid=$(cat "$work/out")
run 0 add "$http/status/404/missing-$run_id.iso"
failed_gid=$(cat "$work/out")
run 0 wait "$done_gid" --timeout 20
run 1 wait "$done_gid" "$failed_gid" --timeout 20 --json
expect_err "^tarnctl: $failed_gid: failed: error [0-9]+: "
expect_json '[(r["gid"], r["status"]) for r in j]' "[('$done_gid', 'complete'), ('$failed_gid', 'error')]"
run 0 list stopped
expect_out "^$failed_gid +error .* \(uri\) missing-$run_id\.iso +[0-9]+ "
# One order for stopped downloads, newest first: the failed one was added
# after the completed one.
order_of() { grep -oE -e "$done_gid" -e "$failed_gid" "$work/out" | tr '\n' ' '; }
for args in "list" "list stopped" "list --json" "list stopped --json"; do
    # shellcheck disable=SC2086
    run 0 $args
    [ "$(order_of)" = "$failed_gid $done_gid " ] || fail "$args: stopped not newest first: $(order_of)"
done
for args in "list --all" "list stopped --all --json"; do
    # shellcheck disable=SC2086
    run 1 $args
    [ "$(order_of)" = "$failed_gid $done_gid " ] || fail "$args: stopped not newest first: $(order_of)"
done
run 0 status "$failed_gid"
expect_out "^name +\(uri\) missing-$run_id\.iso$"
expect_out "^uri +$http/status/404/missing-$run_id\.iso$"
run 0 add "$http/slow/67108864" --out slow-$run_id.bin
slow=$(cat "$work/out")
start=$SECONDS
run 1 wait "$slow" --timeout 1
expect_err "^tarnctl: $slow: not complete after 1 s$"
run 1 wait "$slow" --timeout 300ms
expect_err "^tarnctl: $slow: not complete after 0\.3 s$"
run 0 remove --force "$slow"
# remove of a download that has stopped removes its result, saying so, and
# a list goes on past a GID that fails.
run 1 remove "$done_gid" "$bad" "$failed_gid" "$slow"
expect_err "^tarnctl: $done_gid had stopped \(complete\): its result is removed$"
expect_err "^tarnctl: $failed_gid had stopped \(error\): its result is removed$"
expect_err "^tarnctl: $slow had stopped \(removed\): its result is removed$"
expect_err "^tarnctl: GID $bad is not found"
[ "$(wc -l <"$work/err")" -eq 4 ] || fail "remove: not one line per GID: $(cat "$work/err")"
for g in "$done_gid" "$failed_gid" "$slow"; do
    run 1 status "$g"
    expect_err "GID $g is not found"
done
run 0 purge

# --- events: a completion and an error as JSON lines, --exec without a shell
cat >"$work/hook" <<'HOOK'
#!/bin/sh
{ printf 'argv:%s|%s|%s\n' "$1" "$2" "$3"
  printf 'env:%s|%s|%s|%s\n' "$TARNCTL_EVENT" "$TARNCTL_GID" "$TARNCTL_PATH" "$TARNCTL_DAEMON"
  if [ -n "${TARNCTL_ERROR_CODE:-}" ]; then printf 'error:%s\n' "$TARNCTL_ERROR_CODE"; fi
} >>"$HOOK_LOG"
HOOK
chmod +x "$work/hook"
evil="ev'il \$(touch pwned) \`touch pwned2\`; touch pwned3 |&-$run_id.bin"
mkdir "$work/cwd"
( cd "$work/cwd" && HOOK_LOG="$work/hook.log" exec "$tarnctl" -d one events --json --interval 0.2 \
    --exec "$work/hook" >"$work/events" 2>"$work/events.err" ) &
events_pid=$!
sleep 1
run 0 add "$http/payload.bin" --dir "$downloads/tarnctl" --out "$evil"
ev_done=$(cat "$work/out")
run 0 add "$http/status/404/ev-$run_id.iso"
ev_fail=$(cat "$work/out")
run 0 wait "$ev_done" --timeout 20
run 1 wait "$ev_fail" --timeout 20
end=$((SECONDS + 10))
while [ "$(cat "$work/hook.log" 2>/dev/null | grep -c .)" -lt 5 ] && [ "$SECONDS" -lt "$end" ]; do sleep 0.2; done
kill -TERM "$events_pid"; wait "$events_pid"; events_pid=
python3 - "$work/events" "$ev_done" "$ev_fail" "$evil" <<'PY' || fail "events --json: $(cat "$work/events")"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
done = [e for e in lines if e["event"] == "complete" and e["gid"] == sys.argv[2]]
err = [e for e in lines if e["event"] == "error" and e["gid"] == sys.argv[3]]
assert done and done[0]["name"] == sys.argv[4] and done[0]["path"].endswith("/" + sys.argv[4]), done
assert done[0]["daemon"] == "one", done
assert err and err[0]["code"] > 0 and err[0]["message"], err
assert err[0]["name"].startswith("ev-") and err[0]["name_from"] == "uri", err
PY
[ -s "$work/events.err" ] && fail "events: $(cat "$work/events.err")"
expected_hook=$(printf 'argv:complete|%s|%s\nenv:complete|%s|%s|one\n' \
    "$ev_done" "$downloads/tarnctl/$evil" "$ev_done" "$downloads/tarnctl/$evil")
grep -qxF -- "argv:complete|$ev_done|$downloads/tarnctl/$evil" "$work/hook.log" &&
    grep -qxF -- "env:complete|$ev_done|$downloads/tarnctl/$evil|one" "$work/hook.log" ||
    fail "the hook did not get the completion as given: want $expected_hook, got $(cat "$work/hook.log")"
grep -qE "^argv:error\|$ev_fail\|" "$work/hook.log" && grep -qE '^error:[1-9]' "$work/hook.log" ||
    fail "the hook did not get the error: $(cat "$work/hook.log")"
ls "$work/cwd" | grep -q pwned && fail "a file name reached a shell: $(ls "$work/cwd")"
[ ! -s "$work/events.err" ] || fail "events wrote to stderr: $(cat "$work/events.err")"

# Lines for people, and --autoclear forgetting what completed.
run 0 purge
( exec "$tarnctl" events --interval 0.2 --autoclear 0 >"$work/events" 2>"$work/events.err" ) &
events_pid=$!
sleep 1
run 0 add "$http/payload.bin" --dir "$downloads/tarnctl" --out clear-$run_id.bin
cleared=$(cat "$work/out")
end=$((SECONDS + deadline_s))
while run 0 list stopped --json; [ "$(json "[t['gid'] for t in j if t['gid'] == '$cleared']")" != '[]' ]; do
    [ "$SECONDS" -ge "$end" ] && { fail "--autoclear 0 left $cleared"; break; }
    sleep 0.2
done
kill -TERM "$events_pid"; wait "$events_pid"; events_pid=
grep -qE "^[0-9-]+ [0-9:]+  complete +$cleared  clear-$run_id\.bin completed$" "$work/events" ||
    fail "events printed no line for the completion: $(cat "$work/events")"

# events --all follows every daemon in one process: the daemon in each
# line, in --json and in the hook's TARNCTL_DAEMON; the one that is gone
# is said once while the others go on.
run 0 purge
run 0 -d two purge
: >"$work/hook.log"
( HOOK_LOG="$work/hook.log" exec "$tarnctl" events --all --json --interval 0.2 \
    --exec "$work/hook" >"$work/events" 2>"$work/events.err" ) &
events_pid=$!
sleep 1
run 0 -d one add "$http/payload.bin" --dir "$downloads/tarnctl" --out all-ev1-$run_id.bin
ev1=$(cat "$work/out")
run 0 -d two add "$http/payload.bin" --out all-ev2-$run_id.bin
ev2=$(cat "$work/out")
run 0 -d one wait "$ev1" --timeout 20s
run 0 -d two wait "$ev2" --timeout 20s
end=$((SECONDS + 10))
while [ "$(grep -c '^env:complete' "$work/hook.log")" -lt 2 ] && [ "$SECONDS" -lt "$end" ]; do sleep 0.2; done
kill -TERM "$events_pid"; wait "$events_pid"; events_pid=
python3 - "$work/events" "$ev1" "$ev2" <<'PY' || fail "events --all --json: $(cat "$work/events")"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
done = {e["gid"]: e["daemon"] for e in lines if e["event"] == "complete"}
assert done.get(sys.argv[2]) == "one" and done.get(sys.argv[3]) == "two", done
PY
grep -qxF "env:complete|$ev1|$downloads/tarnctl/all-ev1-$run_id.bin|one" "$work/hook.log" &&
    grep -qE "^env:complete\|$ev2\|.*\|two$" "$work/hook.log" ||
    fail "the hook did not get each daemon's name: $(cat "$work/hook.log")"
[ "$(grep -c 'gone: no daemon answers' "$work/events.err")" = 1 ] ||
    fail "events --all: not one line for the daemon that is gone: $(cat "$work/events.err")"
( exec "$tarnctl" events -a --interval 0.2 >"$work/events" 2>"$work/events.err" ) &
events_pid=$!
sleep 1
run 0 -d two add "$http/payload.bin" --out all-ev3-$run_id.bin
ev3=$(cat "$work/out")
run 0 -d two wait "$ev3" --timeout 20s
end=$((SECONDS + 10))
while ! grep -q "complete .*$ev3" "$work/events" && [ "$SECONDS" -lt "$end" ]; do sleep 0.2; done
kill -TERM "$events_pid"; wait "$events_pid"; events_pid=
grep -qE "^[0-9-]+ [0-9:]+  complete +$ev3 two  all-ev3-$run_id\.bin completed$" "$work/events" ||
    fail "events --all printed no line naming the daemon: $(cat "$work/events")"
run 0 purge
run 0 -d two purge

# --- top in a terminal: 80x24 shows every row's name; 200x50 the bar too
run 0 -d two purge
run 0 -d two change-global-option max-concurrent-downloads 1
for i in 1 2 3; do run 0 -d two add "$http/slow/67108864" --out "a-rather-long-file-name-number-$i-of-this-run-$run_id.bin"; done
for i in 1 2 3; do run 0 -d two add "$http/slow/6710886$i"; done
# Each view on a tmux server of its own: a new session on a server that is
# still shutting down would die with it.
views=0
top_screen() {
    tmux -L "$tmux_socket" kill-server 2>/dev/null
    views=$((views + 1))
    tmux_socket="tarnctl-daemons-$$-$views"
    tmux -L "$tmux_socket" -f /dev/null new-session -d -x "$1" -y "$2" \
        "XDG_CONFIG_HOME=$XDG_CONFIG_HOME $tarnctl -d two top; sleep 30"
    local end=$((SECONDS + 10))
    while tmux -L "$tmux_socket" capture-pane -p >"$work/screen" 2>/dev/null
        [ "$(grep -cE '^[0-9a-f]{16} ' "$work/screen")" -lt 6 ]; do
        [ "$SECONDS" -ge "$end" ] && { fail "top at $1x$2 never showed 6 rows: $(cat "$work/screen")"; return 1; }
        sleep 0.2
    done
}
if command -v tmux >/dev/null; then
    top_screen 80 24
    python3 - "$work/screen" <<'PY' || fail "top at 80x24: $(cat "$work/screen")"
import re, sys
rows = [l for l in open(sys.argv[1], encoding="utf-8") if re.match(r"[0-9a-f]{16} ", l)]
for l in rows:
    l = l.rstrip("\n")
    assert len(l) <= 80, l
    assert re.search(r"(active|waiting) +[0-9.]+% .* (a-rather-long-f.*(…|~)|\(uri\) 6710886[123])$", l), l
    assert "[" not in l, l    # no bar under 100 columns
PY
    # End selects the last row (drawn in reverse video), Home the first.
    last=$("$tarnctl" -d two list | tail -n 1 | cut -d' ' -f1)
    first=$("$tarnctl" -d two list | sed -n 2p | cut -d' ' -f1)
    selected() {
        local end=$((SECONDS + 5))
        while tmux -L "$tmux_socket" capture-pane -p -e | grep -E $'\e\\[([0-9]*;)*7m' >"$work/selected"
            ! grep -q "$1" "$work/selected"; do
            [ "$SECONDS" -ge "$end" ] && { fail "$2 did not select $1: $(cat "$work/selected")"; return 1; }
            sleep 0.2
        done
    }
    tmux -L "$tmux_socket" send-keys End
    selected "$last" End
    tmux -L "$tmux_socket" send-keys Home
    selected "$first" Home
    tmux -L "$tmux_socket" resize-window -x 200 -y 50
    end=$((SECONDS + 5))
    while tmux -L "$tmux_socket" capture-pane -p >"$work/screen"; ! grep -q '\[[#.]\{20\}\]' "$work/screen"; do
        [ "$SECONDS" -ge "$end" ] && { fail "no redraw with the bar at 200 columns: $(cat "$work/screen")"; break; }
        sleep 0.2
    done
    top_screen 200 50
    python3 - "$work/screen" <<'PY' || fail "top at 200x50: $(cat "$work/screen")"
import re, sys
rows = [l for l in open(sys.argv[1], encoding="utf-8") if re.match(r"[0-9a-f]{16} ", l)]
for l in rows:
    assert re.search(r"\[[#.]{20}\] +[0-9.]+% .* (a-rather-long-file-name-number-[123]-of-this-run-[0-9]+\.bin|\(uri\) 6710886[123])$", l.rstrip("\n")), l
PY
    tmux -L "$tmux_socket" kill-server 2>/dev/null
else
    echo "tmux is not installed: top in a terminal is not checked"
fi
run 0 -d two pause-all --force
run 0 -d two change-global-option max-concurrent-downloads 5
gids=$("$tarnctl" -d two list waiting --json | python3 -c 'import json, sys; print(" ".join(t["gid"] for t in json.load(sys.stdin)))')
# shellcheck disable=SC2086
run 0 -d two remove --force $gids
run 0 purge

# --- top's keys act on the download that is selected, wherever it moves.
# Of two active downloads the upper (t) is selected and paused: the view
# re-sorts it below the other (o), and the selection stays on t. d asks,
# naming t; n keeps it; d and y remove t, and o is untouched. The same in
# one daemon's view and in top --all.
# screen_now EXPR: whether EXPR holds over the screen, with order (the two
# GIDs in screen order), sel (the selected row's GID) and last (the last
# line), text (the lines without attributes); t, o and tn (t's name) as
# given.
screen_now() {
    tmux -L "$tmux_socket" capture-pane -p -e >"$work/screen-e" 2>/dev/null || return 1
    python3 - "$work/screen-e" "$1" "${t:-}" "${o:-}" "${tn:-}" "${a1:-}" "${a2:-}" <<'PY'
import re, sys
raw = open(sys.argv[1], encoding="utf-8", errors="replace").read().rstrip("\n").split("\n")
expr, t, o, tn, a1, a2 = sys.argv[2:8]
esc = re.compile(r"\x1b\[[0-9;]*m")
text = [esc.sub("", l).rstrip() for l in raw]
order, sel = [], None
for l in raw[:-1]:
    plain = esc.sub("", l)
    m = re.match(r"^(?:\S+ +)?([0-9a-f]{16}) ", plain)
    if not m: continue
    if m.group(1) in (a1, a2): order.append(m.group(1))
    if re.search(r"\x1b\[([0-9]*;)*7m", l): sel = m.group(1)
last = esc.sub("", raw[-1]).strip()
sys.exit(0 if eval(expr) else 1)
PY
}
# screen_is WHAT EXPR: waits up to 10 s for EXPR.
screen_is() {
    local end=$((SECONDS + 10))
    until screen_now "$2"; do
        [ "$SECONDS" -ge "$end" ] && { fail "$1: $(sed 's/\x1b\[[0-9;]*m//g' "$work/screen-e")"; return 1; }
        sleep 0.2
    done
}
keys_test() {
    local label=$1 view=$2 on
    run 0 -d two add "$http/slow/67108864" --out "k1-$label-$run_id.bin"
    a1=$(cat "$work/out")
    run 0 -d two add "$http/slow/67108864" --out "k2-$label-$run_id.bin"
    a2=$(cat "$work/out")
    expect_status two "$a1" active && expect_status two "$a2" active || return 1
    tmux -L "$tmux_socket" kill-server 2>/dev/null
    views=$((views + 1))
    tmux_socket="tarnctl-daemons-$$-$views"
    tmux -L "$tmux_socket" -f /dev/null new-session -d -x 100 -y 30 \
        "XDG_CONFIG_HOME=$XDG_CONFIG_HOME $tarnctl $view; sleep 30"
    t='' o=''
    screen_is "$label: both downloads shown" 'len(order) == 2' || return 1
    screen_now 'print(order[0], order[1]) or True' >"$work/order"
    read -r t o <"$work/order"
    tn=$(sed -n "s/^.* \(k[12]-$label-$run_id\.bin\)$/\1/p" <(TERM=dumb "$tarnctl" -d two status "$t") | head -1)
    [ -n "$tn" ] || tn=$("$tarnctl" -d two status "$t" --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["files"][0]["path"].rsplit("/",1)[1])')
    on=''; [ "$label" = all ] && on=' on two'
    tmux -L "$tmux_socket" send-keys Home
    for _ in 1 2 3 4 5 6 7 8; do
        screen_now 'sel == t' && break
        tmux -L "$tmux_socket" send-keys Down; sleep 0.3
    done
    screen_is "$label: $t selected" 'sel == t' || return 1
    tmux -L "$tmux_socket" send-keys p
    screen_is "$label: the status line names what p paused" "last == 'paused ' + t + ' ' + tn + '$on'"
    screen_is "$label: the selection follows $t below $o" 'order == [o, t] and sel == t'
    tmux -L "$tmux_socket" send-keys d
    screen_is "$label: d asks, naming the download" "last == 'remove ' + t + ' ' + tn + '$on? y/N'"
    tmux -L "$tmux_socket" send-keys n
    screen_is "$label: n keeps it" "last == 'kept ' + t + ' ' + tn + '$on'"
    expect_status two "$t" paused
    tmux -L "$tmux_socket" send-keys d
    screen_is "$label: d asks again" "last.endswith('? y/N')"
    tmux -L "$tmux_socket" send-keys y
    screen_is "$label: y removes it" "last == 'removed ' + t + ' ' + tn + '$on'"
    # A paused download that is removed leaves no result behind.
    run 1 -d two status "$t"
    expect_err "GID $t is not found"
    expect_status two "$o" active
    tmux -L "$tmux_socket" kill-server 2>/dev/null
    run 0 -d two remove --force "$o"
}
if command -v tmux >/dev/null; then
    run 0 -d two purge
    keys_test one "-d two top -w"
    keys_test all "top --all -w"
    run 0 -d two purge
else
    echo "tmux is not installed: top's keys are not checked"
fi

# --- top --all asks again a daemon that did not answer: one that is down
# when the view starts shows its rows once it is up, and so does one
# restarted while the view runs; meanwhile a line says which is down.
late_start() {
    ( umask 077; printf 'rpc-secret=%s\n' "$late_secret" >"$work/late/aria2.conf" )
    setsid aria2c --conf-path="$work/late/aria2.conf" --enable-rpc --rpc-listen-port="$late_port" \
        --rpc-listen-all=false --dir="$work/late/downloads" --daemon=false \
        --enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false \
        --disable-ipv6=true --interface=127.0.0.1 --max-tries=1 --retry-wait=0 \
        --file-allocation=none --console-log-level=warn --summary-interval=0 \
        </dev/null >"$work/late/aria2.out" 2>&1 &
    late_pid=$!
    local end=$((SECONDS + 10))
    until XDG_CONFIG_HOME="$work/config-late" "$tarnctl" -d late version >/dev/null 2>&1; do
        [ "$SECONDS" -ge "$end" ] && { fail "the late daemon did not start: $(cat "$work/late/aria2.out")"; return 1; }
        sleep 0.1
    done
}
late_stop() {
    kill -TERM "$late_pid" 2>/dev/null
    wait "$late_pid" 2>/dev/null
    late_pid=
}
late_add() {
    XDG_CONFIG_HOME="$work/config-late" timeout 10 "$tarnctl" -d late add "$http/slow/67108864" \
        --out "late-$1-$run_id.bin" >"$work/out" 2>"$work/err" || fail "late add: $(cat "$work/err")"
    cat "$work/out"
}
if command -v tmux >/dev/null; then
    mkdir -p "$work/late/downloads" "$work/config-late/tarnctl"
    chmod 700 "$work/config-late/tarnctl"
    late_secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    late_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    ( umask 077; cat >"$work/config-late/tarnctl/config" <<CONF
[one]
url = $url1
secret = $secret1
[late]
url = http://127.0.0.1:$late_port/jsonrpc
secret = $late_secret
timeout = 1s
CONF
)
    tmux -L "$tmux_socket" kill-server 2>/dev/null
    views=$((views + 1))
    tmux_socket="tarnctl-daemons-$$-$views"
    tmux -L "$tmux_socket" -f /dev/null new-session -d -x 120 -y 30 \
        "XDG_CONFIG_HOME=$work/config-late $tarnctl top --all; sleep 30"
    screen_is "top --all names the daemon that is down" \
        'any(l.startswith("down: late: no daemon answers at http://127.0.0.1:") for l in text)'
    late_start
    l1=$(late_add first)
    screen_is "the late daemon's download shows once it is up" \
        "any(l.startswith('late ') and '$l1' in l for l in text) and not any(l.startswith('down:') for l in text)"
    screen_now "'  active 0  ' not in text[0]" ||
        fail "the totals leave the late daemon out: $(head -1 "$work/screen-e")"
    late_stop
    screen_is "a restarted daemon is down meanwhile" \
        'any(l.startswith("down: late: ") for l in text)'
    late_start
    l2=$(late_add second)
    screen_is "the restarted daemon's download shows once it is back" \
        "any(l.startswith('late ') and '$l2' in l for l in text) and not any(l.startswith('down:') for l in text)"
    tmux -L "$tmux_socket" kill-server 2>/dev/null
    late_stop
fi

# shutdown --yes stops the daemon: it answers no more.
run 0 -d two shutdown --yes --force --json
expect_out '^"OK"$'
# (While it stops, a request may see its connection closed.)
end=$((SECONDS + 10))
until grep -q 'no daemon answers' "$work/err"; do
    [ "$SECONDS" -ge "$end" ] && { fail "the daemon two still answers after shutdown: $(cat "$work/err")"; break; }
    sleep 0.2
    timeout 30 "$tarnctl" -d two stat >/dev/null 2>"$work/err" </dev/null
done

if [ "$failures" -ne 0 ]; then echo "$failures failures"; exit 1; fi
echo "tarnctl daemons: all checks passed"
