#!/usr/bin/env bash
# tarnctl without a daemon: usage errors, the token-file rules, the config
# file and the environment, and the man page against --help. Requests go
# to a closed port, so a case that gets past its set-up ends in "no daemon
# answers" (exit 1).
#
#   tarnctl_cli_test.sh TARNCTL MAN_PAGE
set -uo pipefail
tarnctl=$1 man_page=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnctl-cli.XXXXXX")
catchers=()
trap 'for p in "${catchers[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# No config file or defaults from the caller's environment.
export XDG_CONFIG_HOME="$work/config" HOME="$work/home"
unset TARNCTL_URL TARNCTL_TOKEN_FILE
mkdir -p "$HOME"
closed="http://127.0.0.1:1/jsonrpc"
secret="cli-test-secret-6e1f"

# run WANT_RC ARGS...: output in $work/out and $work/err; the secret may
# show in neither.
run() {
    local want=$1; shift
    timeout 10 "$tarnctl" "$@" >"$work/out" 2>"$work/err" </dev/null
    local rc=$?
    if [ "$rc" -ne "$want" ]; then
        fail "tarnctl $* exited $rc, want $want"
        sed 's/^/  stdout: /' "$work/out"; sed 's/^/  stderr: /' "$work/err"
    fi
    if grep -qF -- "$secret" "$work/out" "$work/err"; then fail "tarnctl $* printed the secret"; fi
}
expect_err() { grep -qE -- "$1" "$work/err" || fail "stderr lacks /$1/: $(head -c 300 "$work/err")"; }
expect_out() { grep -qE -- "$1" "$work/out" || fail "stdout lacks /$1/: $(head -c 300 "$work/out")"; }
no_out() { [ ! -s "$work/out" ] || fail "stdout not empty: $(head -c 200 "$work/out")"; }

# --- usage: exit 2, one line and a pointer to --help
run 2
expect_err '^tarnctl: no command given$'
run 2 frobnicate
expect_err '^tarnctl: unknown command frobnicate$'
run 2 lsit
expect_err '^tarnctl: unknown command lsit \(did you mean list\?\)$'
run 2 help lsit
expect_err '^tarnctl: unknown command lsit \(did you mean list\?\)$'
run 2 --token "$secret" version
expect_err 'never taken from the command line'
run 2 "--rpc-secret=$secret" version
run 2 --secret version
run 2 --timeout soon version
run 2 --token-file "$work/x" --token-env HOME version
run 2 --url "ftp://127.0.0.1/x" version
run 2 --url 'http://[::1]:6800/jsonrpc' version
expect_err 'IPv6 .*use localhost or 127\.0\.0\.1'
run 2 --url "$closed" status
run 2 --url "$closed" list bogus
run 2 --url "$closed" position 0123456789abcdef x set
run 2 --url "$closed" pause 0123456789abcdef --forcefully
run 2 --url "$closed" add-magnet "http://127.0.0.1/x"
run 2 --url "$closed" add "http://127.0.0.1/x" --option novalue
# One time syntax: 500ms, 3s, 2m; a bare number is seconds.
for bad in 5x 0 0ms -1 1.2.3 s ms 3sec 1e3 99999999999999; do
    run 2 --url "$closed" --timeout "$bad" version
    expect_err '^tarnctl: --timeout: takes a time from 1ms to [0-9]+ms, such as 500ms, 30s or 2m \(a bare number is seconds\), not '
done
run 2 --url "$closed" wait 0123456789abcdef --timeout 3x
expect_err '^tarnctl: --timeout: takes a time such as 500ms, 3s or 2m \(a bare number is seconds\), not 3x$'
run 2 --url "$closed" wait 0123456789abcdef --interval 10ms
expect_err 'takes a time from 0\.1s to 3600s, not 10ms'
run 2 --url "$closed" top --interval 2h
run 2 --url "$closed" events --autoclear 1d
# The request time limit against a daemon that takes the connection and
# never answers: a unit or a bare number of seconds, and a bare number over
# 1000 still the milliseconds it used to be, with a warning.
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
open(sys.argv[1], "w").write(str(s.getsockname()[1])); time.sleep(60)' "$work/mute.port" &
catchers+=($!)
for ((i = 0; i < 50; i++)); do [ -s "$work/mute.port" ] && break; sleep 0.1; done
mute="http://127.0.0.1:$(cat "$work/mute.port")/jsonrpc"
# limit TIME MIN MAX: the request gave up after MIN to MAX tenths of a second.
limit() {
    local t0 t1
    t0=$(date +%s%N)
    run 1 --url "$mute" --timeout "$1" version
    t1=$(date +%s%N)
    local tenths=$(((t1 - t0) / 100000000))
    [ "$tenths" -ge "$2" ] && [ "$tenths" -le "$3" ] ||
        fail "--timeout $1 gave up after $tenths tenths of a second, want $2 to $3"
}
limit 300ms 2 25
limit 2 18 45
grep -q warning "$work/err" && fail "--timeout 2 warned: $(cat "$work/err")"
limit 1500 13 40
expect_err '^tarnctl: warning: --timeout 1500: a bare number over 1000 is read as milliseconds, as it used to be; write 1500ms'
# After the command as well.
run 1 version --url "$mute" --timeout 0.3s

# shutdown asks on a terminal, and without one wants --yes.
run 2 --url "$closed" shutdown
expect_err '^tarnctl: shutdown stops the daemon http://127\.0\.0\.1:1/jsonrpc: with no terminal to ask on, give --yes$'
run 1 --url "$closed" shutdown --yes
expect_err 'no daemon answers'
# An option key tarnctl does not know is refused unless --force.
run 2 --url "$closed" add "http://127.0.0.1/a" --option max-donwload-limit=1M
expect_err '^tarnctl: max-donwload-limit is not an option key tarnctl knows \(did you mean max-download-limit\?\); --force sends it all the same$'
run 1 --url "$closed" add "http://127.0.0.1/a" --option max-donwload-limit=1M --force
expect_err 'warning: max-donwload-limit is not an option key'
run 2 --url "$closed" change-option 0123456789abcdef max-donwload-limit 1M
run 2 --url "$closed" change-global-option max-overall-downlod-limit 1M
expect_err 'did you mean max-overall-download-limit\?'
# A scheme the daemon cannot fetch is refused before anything is sent.
run 2 --url "$closed" add "http://127.0.0.1/a" "htp://127.0.0.1/x"
expect_err '^tarnctl: htp://127\.0\.0\.1/x: not a URI the daemon fetches \(http://, https://, ftp://, sftp:// or magnet:\?\)$'
run 2 --url "$closed" add "127.0.0.1/x"
for u in HTTP://127.0.0.1/x https://127.0.0.1/x ftp://127.0.0.1/x sftp://127.0.0.1/x; do
    run 1 --url "$closed" add "$u"
    expect_err 'no daemon answers'
done
run 2 --url "$closed" call aria2.tellStatus '{"not":"an array"}'

# --- versions and help: exit 0 on stdout, no daemon needed
run 0 --version
expect_out '^tarnctl [0-9.]+ \(libtarn [0-9.]+\)$'
run 0 --help
expect_out '^Commands:'
run 0 add --help
expect_out '--position'
run 0 help
expect_out '^Commands:'
run 0 help add
expect_out '--position'
"$tarnctl" add --help | cmp -s - "$work/out" || fail "help add differs from add --help"

# --- token-file rules: a table of files and what tarnctl must say
printf '%s\n' "$secret" >"$work/good"; chmod 600 "$work/good"
printf '%s\r\n' "$secret" >"$work/crlf"; chmod 600 "$work/crlf"
printf '%s\nsecond line\n' "$secret" >"$work/two-lines"; chmod 600 "$work/two-lines"
printf '%s' "$secret" >"$work/no-newline"; chmod 600 "$work/no-newline"
printf '%s\n' "$secret" >"$work/shared"; chmod 644 "$work/shared"
: >"$work/empty"; chmod 600 "$work/empty"
printf '\n%s\n' "$secret" >"$work/blank-first"; chmod 600 "$work/blank-first"
head -c 600 /dev/zero | tr '\0' a >"$work/long"; chmod 600 "$work/long"
printf 'ab\0cd\n' >"$work/nul"; chmod 600 "$work/nul"
mkdir "$work/dir"
mkfifo "$work/fifo"
# file | exit | stderr pattern ("" for none)
while IFS='|' read -r file want pattern; do
    run "$want" --url "$closed" --token-file "$file" version
    [ -n "$pattern" ] && expect_err "$pattern"
done <<EOF
$work/good|1|^tarnctl: no daemon answers at $closed: is aria2c running with --enable-rpc\?$
$work/crlf|1|no daemon answers
$work/two-lines|1|no daemon answers
$work/no-newline|1|no daemon answers
$work/shared|1|warning: the token file .* accessible to other users
$work/empty|3|is empty
$work/blank-first|3|is empty
$work/long|3|longer than 511 bytes
$work/nul|3|NUL byte
$work/dir|3|is a directory; give a regular file, or - for standard input
$work/fifo|3|is a FIFO
/dev/null|3|is a character device
$work/missing|3|cannot read the token file .*No such file
EOF
if [ "$(id -u)" -ne 0 ]; then
    printf 'x\n' >"$work/unreadable"; chmod 000 "$work/unreadable"
    run 3 --url "$closed" --token-file "$work/unreadable" version
    expect_err 'Permission denied'
fi
# Standard input: the secret arrives through a pipe.
printf '%s\n' "$secret" | timeout 10 "$tarnctl" --url "$closed" --token-file - version \
    >"$work/out" 2>"$work/err"
[ $? -eq 1 ] && grep -q 'no daemon answers' "$work/err" || fail "--token-file - did not read stdin"
: | timeout 10 "$tarnctl" --url "$closed" --token-file - version >"$work/out" 2>"$work/err"
[ $? -eq 3 ] && grep -q 'standard input is empty' "$work/err" || fail "empty stdin not refused"
TARNCTL_TEST_UNSET='' run 3 --url "$closed" --token-env TARNCTL_TEST_UNSET version
run 3 --url "$closed" --token-env TARNCTL_TEST_NOT_SET version
expect_err 'is not set'

# --- config file and environment, in their order of precedence
mkdir -p "$XDG_CONFIG_HOME/tarnctl"
conf="$XDG_CONFIG_HOME/tarnctl/config"
printf '# tarnctl test\nurl = http://127.0.0.1:2/jsonrpc\ntimeout = 3000\n' >"$conf"
run 1 version
expect_err 'no daemon answers at http://127\.0\.0\.1:2/jsonrpc'
# The file's bare number over 1000 is still milliseconds, with a warning
# that names the line.
expect_err '^tarnctl: warning: timeout = 3000 in the config file .*/config, line 3: a bare number over 1000 is read as milliseconds'
printf 'timeout = 3x\n' >"$conf"
run 3 version
expect_err '^tarnctl: the config file .*/config, line 1: timeout takes a time from 1ms'
printf '# tarnctl test\nurl = http://127.0.0.1:2/jsonrpc\ntimeout = 3s\n' >"$conf"
run 1 version
grep -q warning "$work/err" && fail "timeout = 3s warned: $(cat "$work/err")"
TARNCTL_URL=http://127.0.0.1:3/jsonrpc run 1 version
expect_err 'at http://127\.0\.0\.1:3/jsonrpc'
TARNCTL_URL=http://127.0.0.1:3/jsonrpc run 1 --url http://127.0.0.1:4/jsonrpc version
expect_err 'at http://127\.0\.0\.1:4/jsonrpc'
printf 'url = %s\nsecret = %s\n' "$closed" "$secret" >"$conf"
chmod 644 "$conf"
run 3 version
expect_err 'holds a secret and other users can read it'
chmod 600 "$conf"
run 1 version
expect_err 'no daemon answers'
printf 'colour = blue\n' >"$conf"
run 1 --url "$closed" version
expect_err 'unknown key colour ignored'
printf 'just words\n' >"$conf"
run 3 version
expect_err 'line 1: expected key = value'
# Named daemons: sections, the default, -d and TARNCTL_DAEMON, in that
# order; a file without sections is the unnamed daemon as before.
cat >"$conf" <<EOF
url = http://127.0.0.1:5/jsonrpc
daemon = nas
[nas]
url = http://127.0.0.1:6/jsonrpc
[phone]
url = http://127.0.0.1:7/jsonrpc
timeout = 3s
EOF
chmod 600 "$conf"
# picked by | exit | stderr pattern
while IFS='|' read -r args want pattern; do
    # shellcheck disable=SC2086
    run "$want" $args version
    expect_err "$pattern"
done <<EOF
|1|no daemon answers at http://127\.0\.0\.1:6/jsonrpc
-d phone|1|no daemon answers at http://127\.0\.0\.1:7/jsonrpc
--daemon=phone|1|at http://127\.0\.0\.1:7/
-d phone --url http://127.0.0.1:7/jsonrpc|1|at http://127\.0\.0\.1:7/
-d phone --url http://127.0.0.1:8/jsonrpc|2|^tarnctl: -d phone is the daemon at http://127\.0\.0\.1:7/jsonrpc \(the url of \[phone\] in .*/config, line 6\), and --url names another, http://127\.0\.0\.1:8/jsonrpc: give one of them$
-d laptop|3|^tarnctl: no daemon is called laptop: the known ones are nas, phone$
EOF
TARNCTL_DAEMON=phone run 1 version
expect_err 'at http://127\.0\.0\.1:7/'
TARNCTL_DAEMON=phone run 1 -d nas version
expect_err 'at http://127\.0\.0\.1:6/'
# A daemon picked by name keeps its own URL; TARNCTL_URL is the unnamed one's.
TARNCTL_URL=http://127.0.0.1:9/jsonrpc run 1 -d phone version
expect_err 'at http://127\.0\.0\.1:7/'
TARNCTL_URL=http://127.0.0.1:9/jsonrpc run 1 version
expect_err 'at http://127\.0\.0\.1:9/'
run 1 daemons
expect_out '^ +\(unnamed\) +http://127\.0\.0\.1:5/jsonrpc +no: '
expect_out '^\* +nas +http://127\.0\.0\.1:6/jsonrpc +no: no daemon answers'
run 0 complete-daemons
[ "$(cat "$work/out")" = "$(printf 'nas\nphone')" ] || fail "complete-daemons: $(cat "$work/out")"
# Mistakes in sections, and a daemon = that names none.
# config text (\n for newlines) | exit | stderr pattern
while IFS='|' read -r text want pattern; do
    # shellcheck disable=SC2059
    printf "$text" >"$conf"
    chmod 644 "$conf"
    run "$want" --url "$closed" version
    expect_err "$pattern"
done <<'EOF'
url = http://127.0.0.1:2/jsonrpc\n|1|no daemon answers at http://127.0.0.1:1/
[a b]\n|3|line 1: a section is \[NAME\]
[nas]\n[nas]\n|3|line 2: \[nas\] is named twice
daemon = tv\n[nas]\n|3|daemon = tv names no section; the known ones are nas
[nas]\ndaemon = nas\n|3|line 2: daemon = NAME belongs before the first section
[nas]\nsecret = x\n|3|holds a secret and other users can read it
EOF
# A "#" after a blank starts a comment, on a key's line or a section's;
# one in quotes or with no blank before it is the value's.
printf 'url = http://127.0.0.1:2/jsonrpc  # my box\n[nas]\t# the NAS\nurl = "http://127.0.0.1:6/jsonrpc" # quoted\n' >"$conf"
chmod 600 "$conf"
run 1 version
expect_err '^tarnctl: no daemon answers at http://127\.0\.0\.1:2/jsonrpc: '
run 1 -d nas version
expect_err '^tarnctl: no daemon answers at http://127\.0\.0\.1:6/jsonrpc: '
# A config file's mistake names the file and the line, and is exit 3.
printf 'timeout = 3s # three seconds\nurl = http://127.0.0.1:2/jsonrpc#x\n' >"$conf"
run 3 version
expect_err '^tarnctl: the url in .*/config, line 2 http://127\.0\.0\.1:2/jsonrpc#x is not accepted: '
printf 'url = %s\n' "$closed" >"$conf"
chmod 600 "$conf"
run 3 -d nas version
expect_err 'no daemon is called nas: .*names no daemons'
# The file's own folder open to others: anyone could put a file of theirs there.
for mode in 777 775 1777; do
    chmod "$mode" "$XDG_CONFIG_HOME/tarnctl"
    run 3 version
    expect_err "is refused: other users may write its folder .*; chmod go-w"
done
chmod 700 "$XDG_CONFIG_HOME/tarnctl"
run 1 version
rm -f "$conf"
TARNCTL_TOKEN_FILE="$work/dir" run 3 --url "$closed" version
expect_err 'is a directory'

# --- a secret goes only to its own daemon's URL. Three catching endpoints
# write down every token they get; home's secret is in the file, seedbox's
# in a token file the file names, other is known to the file not at all.
# catcher NAME SECRET: starts one; its URL in ${NAME}_url.
catcher() {
    python3 "$(dirname "$0")/rpc_catcher.py" "$work/$1.port" "$work/$1.log" "$2" --lifetime 60 &
    catchers+=($!)
    local end=$((SECONDS + 10))
    until [ -s "$work/$1.port" ]; do
        [ "$SECONDS" -ge "$end" ] && { fail "the catcher $1 did not start"; return 1; }
        sleep 0.1
    done
    : >>"$work/$1.log"
    printf -v "${1}_url" 'http://127.0.0.1:%s/jsonrpc' "$(cat "$work/$1.port")"
}
catcher home home-secret-1
catcher seed seed-secret-2
catcher other other-secret-3
( umask 077
  printf 'seed-secret-2\n' >"$work/seed-token"
  printf 'other-secret-3\n' >"$work/other-token"
  printf 'wrong-secret-5\n' >"$work/wrong-token" )
cat >"$conf" <<EOF
daemon = home
[home]
url = $home_url
secret = home-secret-1
[seedbox]
url = $seed_url
token-file = $work/seed-token
EOF
chmod 600 "$conf"
# variables | arguments | exit | stderr pattern
while IFS='|' read -r vars args want pattern; do
    unset TARNCTL_URL TARNCTL_DAEMON TARNCTL_TOKEN_FILE
    for v in $vars; do export "${v?}"; done
    # shellcheck disable=SC2086
    run "$want" $args version
    [ -z "$pattern" ] || expect_err "$pattern"
done <<EOF
||0|
|--url $other_url|1|^tarnctl: no secret goes with --url $other_url, and the daemon wants one: give --token-file FILE with it
TARNCTL_URL=$other_url||1|^tarnctl: no secret goes with TARNCTL_URL $other_url, and
TARNCTL_DAEMON=seedbox|--url $other_url|1|no secret goes with --url
|--url $home_url|1|this is the url of \[home\]: use -d home$
|-d seedbox --url $other_url|2|^tarnctl: -d seedbox is the daemon at $seed_url \(the url of \[seedbox\] in .*/config, line 6\), and --url names another, $other_url: give one of them$
TARNCTL_DAEMON=home TARNCTL_URL=$other_url||3|^tarnctl: TARNCTL_DAEMON=home is the daemon at $home_url \(.*\), and TARNCTL_URL names another
|-d seedbox --url $seed_url|0|
|--url $other_url --token-file $work/other-token|0|
TARNCTL_URL=$other_url TARNCTL_TOKEN_FILE=$work/other-token||0|
TARNCTL_URL=$other_url|-d seedbox|0|
TARNCTL_TOKEN_FILE=$work/other-token||0|
TARNCTL_TOKEN_FILE=$work/other-token|-d seedbox|0|
|--url $seed_url --token-file $work/wrong-token|1|^tarnctl: the daemon rejected the secret; check --token-file .*/wrong-token$
TARNCTL_URL=ftp://127.0.0.1/x||3|^tarnctl: TARNCTL_URL ftp://127\.0\.0\.1/x: the URL starts with http:// or https://$
EOF
unset TARNCTL_URL TARNCTL_DAEMON TARNCTL_TOKEN_FILE
# A refused secret of the file is named by its section and line, and no
# option that was not given.
cp "$work/wrong-token" "$work/seed-token"
run 1 -d seedbox version
expect_err '^tarnctl: the daemon rejected the secret; check the token file .*/seed-token \(named by the token-file of \[seedbox\] in .*/config, line 7\)$'
if grep -q -- '--token-file' "$work/err"; then fail "an option not given is named: $(cat "$work/err")"; fi
rm "$work/seed-token"
run 3 -d seedbox version
expect_err '^tarnctl: cannot read the token file .*/seed-token: No such file or directory \(named by the token-file of \[seedbox\] in .*/config, line 7\)$'
sed -i 's/^secret = home-secret-1$/secret = wrong-secret-5/' "$conf"
run 1 version
expect_err '^tarnctl: the daemon rejected the secret; check the secret of \[home\] in .*/config, line 4$'
printf 'url = ftp://127.0.0.1/x\n' >"$conf"
run 3 version
expect_err '^tarnctl: the url in .*/config, line 1 ftp://127\.0\.0\.1/x: the URL starts with http'
# Each endpoint saw its own secret, and none of another's.
for who in home:home-secret-1 seed:seed-secret-2 other:other-secret-3; do
    log="$work/${who%%:*}.log" own=${who#*:}
    grep -qxF -- "$own" "$log" || fail "${who%%:*} never got its own secret: $(tr '\n' ' ' <"$log")"
    stray=$(grep -vxF -e "$own" -e - -e wrong-secret-5 "$log" | sort -u | tr '\n' ' ')
    [ -z "$stray" ] || fail "${who%%:*} was sent another daemon's secret: $stray"
done
rm -f "$conf"

# --- events --exec: a program that cannot be run is refused at start
printf '#!/bin/sh\n' >"$work/not-executable"; chmod 644 "$work/not-executable"
# program | exit | stderr pattern
while IFS='|' read -r program want pattern; do
    run "$want" --url "$closed" events --exec "$program"
    expect_err "$pattern"
done <<EOF
$work/no-such-program|3|^tarnctl: --exec $work/no-such-program: cannot run it: No such file or directory$
no-such-program-in-path|3|^tarnctl: --exec no-such-program-in-path: no program of that name can be run from PATH$
$work/dir|3|cannot run it: it is a directory$
$work/not-executable|3|cannot run it: Permission denied$
true|1|no daemon answers
/bin/true|1|no daemon answers
EOF

# Options of tarnctl itself may follow the command: each of them there
# does what it does before it.
run 1 version --url "$closed" --token-file "$work/good" --timeout 3s
expect_err "no daemon answers at $closed"
# args after the command | exit | stderr pattern
while IFS='|' read -r args want pattern; do
    # shellcheck disable=SC2086
    run "$want" list $args
    expect_err "$pattern"
done <<ROWS
-d nowhere|3|^tarnctl: no daemon is called nowhere
--daemon nowhere|3|^tarnctl: no daemon is called nowhere
--url $closed --timeout 5x|2|^tarnctl: --timeout: takes a time
--url $closed --token-env TARNCTL_NO_SUCH_VARIABLE|3|TARNCTL_NO_SUCH_VARIABLE
--url $closed -j --insecure|1|^tarnctl: no daemon answers at $closed
--url $closed --ca-file $work/no-such-ca|3|no-such-ca
ROWS

# --- nothing on stdout unless the request succeeded
run 1 --url "$closed" --token-file "$work/good" list
no_out

# --- add -i: the input file is checked whole before anything is sent
# file text | stderr pattern
while IFS='|' read -r text pattern; do
    # shellcheck disable=SC2059
    printf "$text" >"$work/input"
    run 3 --url "$closed" add -i "$work/input"
    expect_err "$pattern"
done <<'EOF'
  out=x\nhttp://127.0.0.1/a\n|line 1: an option line before any URI line
http://127.0.0.1/a\n  novalue\n|line 2: an indented line is key=value
http://127.0.0.1/a\n  max-donwload-limit=1M\n|line 2: max-donwload-limit is not an option key tarnctl knows \(did you mean max-download-limit\?\)
# only a comment\n\n|names no download
EOF
printf 'http://127.0.0.1/a\thttp://127.0.0.1/b\n  out=a.bin\n' >"$work/input"
run 1 --url "$closed" add -i "$work/input"
expect_err 'line 1: no daemon answers'
run 2 --url "$closed" add http://127.0.0.1/a -i "$work/input"
run 2 --url "$closed" add -i "$work/input" --out one.bin
run 2 --url "$closed" add

# --- completion: the words bash and zsh offer are those of --help
help_commands=$("$tarnctl" --help | sed -n '/^Commands:/,/^$/p' |
    grep -oE '^  [a-z-]+(, [a-z-]+)?' | tr -d ' ' | tr ',' '\n' | sort -u)
help_options() { "$tarnctl" "$@" --help | grep -oE '^  (-[a-z],)?--[a-z-]+' | tr -d ' ' | tr ',' '\n' | sort -u; }
"$tarnctl" completion bash >"$work/c.bash" || fail "completion bash failed"
"$tarnctl" completion zsh >"$work/c.zsh" || fail "completion zsh failed"
"$tarnctl" completion fish >"$work/c.fish" || fail "completion fish failed"
run 2 completion tcsh
# bash_words WORD...: what bash completes after "tarnctl WORD..." (the last
# word is the one being completed), one a line, sorted.
bash_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=(tarnctl "$@"); COMP_CWORD=$#; _tarnctl
        printf "%s\n" "${COMPREPLY[@]}"' _ "$work/c.bash" "$@" | sed '/^$/d' | sort -u
}
[ "$(bash_words '')" = "$help_commands" ] ||
    fail "bash completes other commands than --help lists: $(diff <(bash_words '') <(echo "$help_commands") | tr '\n' ' ')"
for c in pause add events completion list wait; do
    want=$( (help_options "$c"; help_options | grep -vx -e --version) | sort -u)
    [ "$(bash_words "$c" -)" = "$want" ] ||
        fail "bash completes other options for $c than --help: $(diff <(bash_words "$c" -) <(echo "$want") | tr '\n' ' ')"
done
[ "$(bash_words list '')" = "$(printf 'active\nstopped\nwaiting')" ] || fail "bash: list's lists: $(bash_words list '')"
# A flag takes no value: the word after it is still the command.
[ "$(bash_words -j --insecure '')" = "$help_commands" ] || fail "bash: a flag took the command's place"
[ "$(bash_words --timeout 5 '')" = "$help_commands" ] || fail "bash: --timeout's value taken for a command"
[ "$(bash_words add --dir /tmp -- | grep -c -- --out)" = 1 ] || fail "bash: add's options after --dir DIR"
[ "$(bash_words completion '')" = "$(printf 'bash\nfish\nzsh')" ] || fail "bash: completion's shells"
[ "$(bash_words -d '')" = "" ] || fail "bash: daemon names without a config file: $(bash_words -d '')"
# A GID from a daemon that is not there: nothing, and at once.
start=$SECONDS
[ "$(PATH="$(dirname "$tarnctl"):$PATH" bash_words --url "$closed" pause '')" = "" ] || fail "bash completed a GID from nowhere"
[ $((SECONDS - start)) -le 2 ] || fail "GID completion waited $((SECONDS - start))s"
if command -v zsh >/dev/null; then
    zsh_words() {
        zsh -fc 'source "$1" 2>/dev/null; shift; __tarnctl_candidates "$@"' _ "$work/c.zsh" "$@" | sed '/^$/d' | sort -u
    }
    [ "$(zsh_words '')" = "$help_commands" ] || fail "zsh completes other commands than --help"
    for c in pause add events list; do
        [ "$(zsh_words "$c" -)" = "$(bash_words "$c" -)" ] || fail "zsh and bash differ on $c's options"
    done
    [ "$(zsh_words list '')" = "$(bash_words list '')" ] || fail "zsh and bash differ on list's lists"
    # And the script registers with zsh's completion system.
    zsh -fc 'autoload -U compinit; compinit -u -D; source "$1"; (( $+_comps[tarnctl] ))' _ "$work/c.zsh" \
        >"$work/zsh.out" 2>&1 || fail "the zsh script does not register: $(cat "$work/zsh.out")"
else
    [ -n "${CI:-}" ] && fail "zsh is not installed (scripts/bootstrap installs it)"
    echo "zsh is not installed: its completion is not checked"
fi
for c in $help_commands; do
    grep -qE -- "-a '([a-z-]+ )*$c( [a-z-]+)*'" "$work/c.fish" || fail "the fish script lacks $c"
done
if command -v fish >/dev/null; then
    fish --no-config -c "source $work/c.fish; complete -C 'tarnctl pau'" >"$work/fish.out" 2>&1
    grep -q '^pause' "$work/fish.out" || fail "fish does not complete pause: $(cat "$work/fish.out")"
fi

# --- the man page: generated from the definitions --help shows
[ -s "$man_page" ] || fail "no man page at $man_page"
"$tarnctl" man | cmp -s - "$man_page" || fail "$man_page differs from tarnctl man"
commands=$("$tarnctl" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z-]*\).*/\1/p')
[ -n "$commands" ] || fail "no commands listed by --help"
for c in $commands; do
    grep -qF ".SS \\fB${c//-/\\-}\\fR" "$man_page" || fail "man page has no section for $c"
    for o in $("$tarnctl" "$c" --help | grep -oE '^  (-[a-z],)?--[a-z-]+' | tr -d ' ' | tr ',' ' ' | grep -v -e '^-h --help$'); do
        grep -qF -- "${o//-/\\-}" "$man_page" || fail "man page lacks $c $o"
    done
done
for o in $("$tarnctl" --help | grep -oE '^  (-[a-z],)?--[a-z-]+' | tr -d ' ' | tr ',' ' ' | grep -v -e '^-h --help$'); do
    grep -qF -- "${o//-/\\-}" "$man_page" || fail "man page lacks $o"
done

# and it is roff that groff reads without a warning.
if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww -z "$man_page" 2>"$work/groff" && [ ! -s "$work/groff" ] ||
        fail "groff warns about $man_page: $(head -5 "$work/groff")"
fi

if [ "$failures" -ne 0 ]; then echo "$failures failures"; exit 1; fi
echo "tarnctl cli: all checks passed"
