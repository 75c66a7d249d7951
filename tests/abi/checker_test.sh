#!/usr/bin/env bash
# The ABI checker itself: a small library with two version nodes (the
# newer inheriting the older, as a minor release adds them) passes, and
# each kind of drift between header, version script, list and library
# fails with the checker naming it, as does a library with a thread-local
# variable.
#
# usage: checker_test.sh C_COMPILER
set -euo pipefail
cc=$1
check=$(cd "$(dirname "$0")" && pwd)/check_abi.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-abi-checker.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

cat > t.h <<'EOF'
#include <stdint.h>
/* tarn_in_comment(void) is not a declaration. */
typedef int32_t (*tarn_cb)(void *user);
int32_t tarn_a(void);
int32_t tarn_b(int32_t (*cb)(void *user));
int32_t mivel_c(void);
EOF
cat > t.map <<'EOF'
/* first release */
TARN_1.0 {
  global:
    tarn_a;
    tarn_b;
  local:
    *;
};
TARN_1.1 {
  global:
    mivel_c;
} TARN_1.0;
EOF
cat > t.c <<'EOF'
#include "t.h"
int32_t tarn_a(void) { return 0; }
int32_t tarn_b(int32_t (*cb)(void *user)) { return cb(0); }
int32_t mivel_c(void) { return 1; }
int32_t tarn_internal(void) { return 2; }
EOF
printf '# list\ntarn_a\ntarn_b\n[TARN_1.1]\nmivel_c\n' > list.txt

build() { # OUTPUT PAGE_SIZE MAP
    "$cc" -shared -fPIC -o "$1" t.c "-Wl,--version-script=$3" "-Wl,-z,max-page-size=$2"
}
run() { # EXPECTED_STATUS WHAT EXPECTED_TEXT ARGS...
    local want=$1 what=$2 text=$3 out status=0
    shift 3
    out=$("$check" "$@" 2>&1) || status=$?
    if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
        printf 'checker_test: FAILED: %s (status %s, want %s, text "%s")\n%s\n' \
            "$what" "$status" "$want" "$text" "$out"
        failures=$((failures + 1))
    fi
}

build good.so 16384 t.map
run 0 "two nodes, all in agreement" "TARN_1.0 2, TARN_1.1 1" \
    --lib good.so --map t.map --list list.txt --header t.h --cc "$cc"

run 0 "the list alone, without the script" "TARN_1.0 2, TARN_1.1 1" good.so list.txt
run 1 "the list alone, at a node the library does not use" "< tarn_a@@TARN_2.0" \
    good.so list.txt plain TARN_2.0

sed 's/^\[TARN_1.1\]$//' list.txt > flat.txt
run 1 "a name listed under the wrong node" "> mivel_c TARN_1.0" \
    --lib good.so --map t.map --list flat.txt --header t.h --cc "$cc"

sed 's/^int32_t tarn_a/int32_t tarn_d/' t.h > other.h
run 1 "a header function missing from the script" "> tarn_d" \
    --lib good.so --map t.map --list list.txt --header other.h --cc "$cc"

sed 's/^    mivel_c;/    mivel_c;\n    tarn_a;/' t.map > twice.map
run 1 "a name under two nodes" "more than one version node" \
    --lib good.so --map twice.map --list list.txt --header t.h --cc "$cc"

sed 's/^    tarn_b;//' t.map > less.map
build less.so 16384 less.map
run 1 "a library missing an export" "< tarn_b@@TARN_1.0" \
    --lib less.so --map t.map --list list.txt --header t.h --cc "$cc"

sed 's/^    tarn_b;/    tarn_b;\n    tarn_internal;/' t.map > more.map
build more.so 16384 more.map
run 1 "a library exporting more" "> tarn_internal@@TARN_1.0" \
    --lib more.so --map t.map --list list.txt --header t.h --cc "$cc"

build small-pages.so 4096 t.map
run 1 "4 KB LOAD alignment" "less than 16 KB" \
    --lib small-pages.so --map t.map --list list.txt --header t.h --cc "$cc"

cp t.c plain.c
printf '__thread int32_t tarn_per_thread;\n' >> t.c
build tls.so 16384 t.map
cp plain.c t.c
run 1 "a thread-local variable" "thread-local storage" \
    --lib tls.so --map t.map --list list.txt --header t.h --cc "$cc"
run 1 "the thread-local variable named" "tarn_per_thread" \
    --lib tls.so --map t.map --list list.txt --header t.h --cc "$cc"

if [ $failures -ne 0 ]; then
    echo "checker_test: $failures case(s) failed"
    exit 1
fi
echo "checker_test: every case as expected"
