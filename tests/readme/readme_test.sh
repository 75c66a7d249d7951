#!/usr/bin/env bash
# Every command the README gives is run by a test. Each line of a ```sh
# block must be a line that one of the scripts that run them carries, on a
# line of its own or as a single-quoted argument:
#   scripts/check-fresh  the prerequisite line, make test and make demo, on a
#                        fresh minimal Debian
#   scripts/demo         the quick start, against the demo's own daemon
#   .ci/run              the check targets
#   this script          what it runs itself, below
# A block right after a line "<!-- not run: REASON -->" is left out, and
# named with its reason. Then the bootstrap's profiles, as the README
# describes them: make's own has no clang, valgrind, JDK, JUnit, benchmark
# or tmux, and each profile holds the one before it.
#
#   readme_test.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: readme_test.sh SOURCE_DIR}"

fail() { echo "readme: $*" >&2; exit 1; }
runners=(scripts/check-fresh scripts/demo .ci/run tests/readme/readme_test.sh)

# "LINE_NO<TAB>COMMAND" for each command line of a run block; comment-only
# lines and trailing "  # ..." comments dropped, "\" continuations joined.
commands=$(awk '
    /^<!-- not run: .* -->$/ { skip = 1; reason = substr($0, 15, length($0) - 18); next }
    /^```/ {
        if (!in_block) {
            in_block = 1; run = ($0 == "```sh") && !skip
            if (($0 == "```sh") && skip) printf "readme: README.md:%d not run: %s\n", NR, reason > "/dev/stderr"
        } else { in_block = 0 }
        skip = 0; next
    }
    !in_block { if ($0 != "") skip = 0; next }
    !run { next }
    {
        line = $0
        sub(/^[ \t]+/, "", line); sub(/[ \t]+#( .*)?$/, "", line); sub(/[ \t]+$/, "", line)
        if (line == "" || line ~ /^#/) next
        if (held != "") { line = held " " line; held = "" }
        if (line ~ /\\$/) { held = substr(line, 1, length(line) - 1); sub(/[ \t]+$/, "", held); next }
        printf "%d\t%s\n", NR, line
    }' README.md)
[ -n "$commands" ] || fail "found no command in README.md"

trimmed=$(cat "${runners[@]}" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
missing=0 count=0
while IFS=$'\t' read -r line_no cmd; do
    count=$((count + 1))
    if grep -Fxq -- "$cmd" <<<"$trimmed" || grep -Fq -- "'$cmd'" <<<"$trimmed"; then
        continue
    fi
    echo "README.md:$line_no: no test runs: $cmd" >&2
    missing=$((missing + 1))
done <<<"$commands"
[ "$missing" -eq 0 ] || fail "$missing of $count README commands are run by no test (runners: ${runners[*]})"
echo "readme: each of the $count commands is run by one of ${runners[*]}"

# The profiles. The dry run must touch nothing: it runs with no apt-get,
# dpkg or network tool on PATH.
stub=$(mktemp -d "${TMPDIR:-/tmp}/tarn-readme.XXXXXX")
trap 'rm -rf "$stub"' EXIT
for tool in apt-get dpkg dpkg-query sudo curl wget; do
    printf '#!/bin/sh\necho "dry run called %s" >&2\ntouch "%s/called"\nexit 97\n' "$tool" "$stub" >"$stub/$tool"
    chmod +x "$stub/$tool"
done
dry() { PATH="$stub:$PATH" "$@"; }
# The README's line, as a newcomer runs it:
scripts/bootstrap --dry-run build
build_list=$(dry scripts/bootstrap --dry-run build)
test_list=$(dry scripts/bootstrap --dry-run test)
check_list=$(dry scripts/bootstrap --dry-run check)
bad=$(grep -E '^(clang|valgrind|openjdk|default-jdk|junit|libbenchmark|tmux|googletest|libgtest|aria2)' \
    <<<"$build_list" || true)
[ -z "$bad" ] || fail "the build profile holds packages only tests or checks need: $(echo $bad)"
for p in $build_list; do grep -Fxq "$p" <<<"$test_list" || fail "test profile lacks build's $p"; done
for p in $test_list; do grep -Fxq "$p" <<<"$check_list" || fail "check profile lacks test's $p"; done
for p in openjdk-17-jdk-headless junit5 aria2 tmux libgtest-dev; do
    grep -Fxq "$p" <<<"$test_list" || fail "the test profile lacks $p"
done
[ ! -e "$stub/called" ] || fail "a dry run ran a package tool"
echo "readme: build profile $(wc -l <<<"$build_list") packages, test $(wc -l <<<"$test_list"), check $(wc -l <<<"$check_list")"
