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
trap 'rm -rf "$work"' EXIT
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
run 2 --url "$closed" call aria2.tellStatus '{"not":"an array"}'

# --- versions and help: exit 0 on stdout, no daemon needed
run 0 --version
expect_out '^tarnctl [0-9.]+ \(libtarn [0-9.]+\)$'
run 0 --help
expect_out '^Commands:'
run 0 add --help
expect_out '--position'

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
rm -f "$conf"
TARNCTL_TOKEN_FILE="$work/dir" run 3 --url "$closed" version
expect_err 'is a directory'

# Options of tarnctl itself may follow the command.
run 1 version --url "$closed" --token-file "$work/good" --timeout 3000
expect_err "no daemon answers at $closed"

# --- nothing on stdout unless the request succeeded
run 1 --url "$closed" --token-file "$work/good" list
no_out

# --- the man page: generated from the definitions --help shows
[ -s "$man_page" ] || fail "no man page at $man_page"
"$tarnctl" man | cmp -s - "$man_page" || fail "$man_page differs from tarnctl man"
commands=$("$tarnctl" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z-]*\).*/\1/p')
[ -n "$commands" ] || fail "no commands listed by --help"
for c in $commands; do
    grep -qF ".SS \\fB${c//-/\\-}\\fR" "$man_page" || fail "man page has no section for $c"
    for o in $("$tarnctl" "$c" --help | grep -oE '^  --[a-z-]+' | tr -d ' '); do
        grep -qF -- "${o//-/\\-}" "$man_page" || fail "man page lacks $c $o"
    done
done
for o in $("$tarnctl" --help | grep -oE '^  --[a-z-]+' | tr -d ' '); do
    grep -qF -- "${o//-/\\-}" "$man_page" || fail "man page lacks $o"
done

# and it is roff that groff reads without a warning.
if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww -z "$man_page" 2>"$work/groff" && [ ! -s "$work/groff" ] ||
        fail "groff warns about $man_page: $(head -5 "$work/groff")"
fi

if [ "$failures" -ne 0 ]; then echo "$failures failures"; exit 1; fi
echo "tarnctl cli: all checks passed"
