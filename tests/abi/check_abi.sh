#!/usr/bin/env bash
# Checks a built shared library against its promised interface:
#  - the dynamic symbols it defines are exactly the names in the expected
#    list, each at the version node (as name@@NODE);
#  - no yyjson symbol is visible;
#  - NEEDED lists nothing beyond libc, libm, libdl and the dynamic loader,
#    the libraries matched by EXTRA_NEEDED, and the sanitizer runtimes in a
#    sanitizer build.
# usage: check_abi.sh LIBRARY EXPECTED_LIST [plain|sanitize] [NODE] [EXTRA_NEEDED]
#   NODE defaults to TARN_1.0: the node of the names listed before any line
#   "@OTHER_NODE", which gives the node of the names after it;
#   EXTRA_NEEDED is an extended regex of further allowed NEEDED names (for
#   example 'libcurl\.so\.4').
set -euo pipefail
lib=$1 expected=$2 mode=${3:-plain} node=${4:-TARN_1.0} extra=${5:-}
fail=0

# name@@NODE for every listed name, the node switched by "@NODE" lines.
want=$(grep -v '^\s*#' "$expected" | sed '/^\s*$/d' |
    awk -v node="$node" '/^@/ {node = substr($1, 2); next} {print $1 "@@" node}' | sort)
nodes=$(printf '%s\n' "$node"; grep '^@' "$expected" | cut -c2- || true)

# Numbered entries only; each version node itself appears as an absolute
# symbol named after it and is not an export.
defined=$(readelf --dyn-syms -W "$lib" |
    awk -v nodes="$(echo $nodes)" 'BEGIN {n = split(nodes, a, " "); for (i = 1; i <= n; i++) isnode[a[i]] = 1}
         $1 ~ /^[0-9]+:$/ && $7 != "UND" && $4 != "SECTION" && $4 != "FILE" &&
         $8 != "" && !($7 == "ABS" && ($8 in isnode)) {print $8}' | sort)
got=$defined

if [ "$got" != "$want" ]; then
    echo "exported symbols differ from $expected (< missing, > unexpected):"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | grep '^[<>]' || true
    fail=1
fi
if printf '%s\n' "$defined" | grep -qi 'yyjson'; then
    echo "yyjson symbols are visible:"
    printf '%s\n' "$defined" | grep -i yyjson
    fail=1
fi

allowed='libc\.so\.6|libm\.so\.6|libdl\.so\.2|ld-linux[-a-z0-9_.]*\.so\.[0-9]+'
[ -n "$extra" ] && allowed="$allowed|$extra"
[ "$mode" = sanitize ] &&
    allowed="$allowed|libasan\.so\.[0-9]+|libubsan\.so\.[0-9]+|libstdc\+\+\.so\.6|libgcc_s\.so\.1"
needed=$(readelf -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
    if ! printf '%s\n' "$n" | grep -Eq "^($allowed)\$"; then
        echo "unexpected NEEDED entry: $n"
        fail=1
    fi
done

if [ $fail -eq 0 ]; then
    echo "abi: $(printf '%s\n' "$want" | wc -l) exports at $(echo $nodes), NEEDED: $(echo $needed)"
fi
exit $fail
