#!/usr/bin/env bash
# Holds a built shared library, its version script, its list of exports and
# its public header against each other, so that none of them can drift:
#  - every function the header declares (tarn_* and mivel_*, declared in
#    the header itself, not in headers it includes) is named in the version
#    script, and the script names nothing else;
#  - each name sits under exactly one version node of the script;
#  - the list of exports gives the same names at the same nodes;
#  - the library defines exactly those names, each as name@@NODE, and
#    nothing of yyjson;
#  - NEEDED lists nothing beyond libc, libm, libdl and the dynamic loader
#    (glibc's or Android's names), the libraries matched by --needed, and
#    the sanitizer runtimes with --mode sanitize;
#  - every LOAD segment is aligned to at least 16 KB (0x4000), the page
#    size of the Android devices that refuse 4 KB alignment;
#  - the library has no thread-local storage (no TLS segment, no TLS
#    symbol): LeakSanitizer misreads the thread-local blocks of a library
#    loaded with dlopen and dies in any host that runs a leak check.
#
# usage: check_abi.sh --lib LIBRARY --map VERSION_SCRIPT --list EXPORTS
#                     [--header HEADER --cc C_COMPILER [-I DIR]...]
#                     [--mode plain|sanitize] [--needed EXTENDED_REGEX]
#        check_abi.sh LIBRARY EXPORTS [plain|sanitize] [NODE] [EXTENDED_REGEX]
# The second form, for a library without a version script at hand, holds
# the library against the list alone, the names before any '[NODE]' line
# at NODE (TARN_1.0 when not given).
#
# The list of exports holds one name a line; '#' starts a comment. A line
# '[NODE]' puts the names after it at NODE; names before any such line are
# at the version script's first node.
set -euo pipefail

lib="" map="" list="" header="" cc="" mode=plain extra="" default_node=TARN_1.0
includes=()
if [ $# -ge 2 ] && [ "${1#--}" = "$1" ]; then
    lib=$1 list=$2 mode=${3:-plain} default_node=${4:-TARN_1.0} extra=${5:-}
    set --
fi
while [ $# -gt 0 ]; do
    case "$1" in
        --lib) lib=$2 ;;
        --map) map=$2 ;;
        --list) list=$2 ;;
        --header) header=$2 ;;
        --cc) cc=$2 ;;
        -I) includes+=(-I "$2") ;;
        --mode) mode=$2 ;;
        --needed) extra=$2 ;;
        *) echo "check_abi.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done
if [ -z "$lib" ] || [ -z "$list" ]; then
    echo "usage: check_abi.sh --lib LIBRARY --map VERSION_SCRIPT --list EXPORTS [...]" >&2
    exit 2
fi
if [ -n "$header" ] && [ -z "$cc" ]; then
    echo "check_abi.sh: --header needs --cc" >&2
    exit 2
fi
fail=0

# Shows what differs between two sorted lists and marks the run failed.
differ() {
    local what=$1 want=$2 got=$3
    [ "$want" = "$got" ] && return 0
    echo "$what (< missing, > unexpected):"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | grep '^[<>]' || true
    fail=1
}

if [ -n "$map" ]; then
    # "name node" for each global name of the version script. Comments are
    # dropped first, then braces, semicolons and scope labels become tokens
    # of their own: a node opens with 'NODE {' and closes with '};' or
    # '} PARENT;'.
    map_tokens=$(sed -e ':a' -e 's|/\*.*\*/||g' -e '/\/\*/{N;ba' -e '}' "$map" |
        sed -e 's/[{};]/\n&\n/g' -e 's/:/:\n/g' | sed -e 's/^[ \t]*//' -e 's/[ \t]*$//' -e '/^$/d')
    map_pairs=$(printf '%s\n' "$map_tokens" | awk '
            $0 == "{" {depth++; if (depth == 1) {node = pending; scope = "global"}; next}
            $0 == "}" {depth--; if (depth == 0) {node = ""; after = 1}; next}
            $0 == ";" {after = 0; next}
            depth == 0 {if (!after) pending = $0; next}
            $0 == "global:" {scope = "global"; next}
            $0 == "local:" {scope = "local"; next}
            scope == "global" {print $0, node}
        ' | sort)
    nodes=$(printf '%s\n' "$map_tokens" | awk '
            $0 == "{" {depth++; if (depth == 1) print pending; next}
            $0 == "}" {depth--; if (depth == 0) after = 1; next}
            $0 == ";" {after = 0; next}
            depth == 0 && !after {pending = $0}
        ')
    # No pipe into head here: under pipefail the writer can die of SIGPIPE
    # once head has its line, and that would end the script.
    first_node=${nodes%%$'\n'*}
    if [ -z "$map_pairs" ]; then
        echo "no exported names found in $map"
        exit 1
    fi

    dups=$(printf '%s\n' "$map_pairs" | awk '{print $1}' | sort | uniq -d)
    if [ -n "$dups" ]; then
        echo "names under more than one version node of $map:"
        printf '%s\n' "$dups"
        fail=1
    fi
fi
list_pairs=$(awk -v node="${first_node:-$default_node}" '
        {sub(/#.*/, ""); gsub(/^[ \t]+|[ \t]+$/, "")}
        $0 == "" {next}
        /^\[.*\]$/ {node = substr($0, 2, length($0) - 2); next}
        {print $0, node}
    ' "$list" | sort)
if [ -n "$map" ]; then
    differ "$list differs from $map" "$map_pairs" "$list_pairs"
else
    # Without a version script the list is the reference.
    map=$list
    map_pairs=$list_pairs
    nodes=$(printf '%s\n' "$list_pairs" | awk '{print $2}' | sort -u)
fi

if [ -n "$header" ]; then
    # The compiler's preprocessor drops comments and resolves the
    # conditionals; its line markers tell which file each line came from.
    declared=$("$cc" -E -x c "${includes[@]}" "$header" |
        awk -v want="$header" '
            /^# [0-9]+ "/ {file = $3; gsub(/"/, "", file); next}
            {n = split(want, w, "/"); m = split(file, f, "/")}
            f[m] == w[n] {print}
        ' |
        grep -oE '\b(tarn|mivel)_[A-Za-z0-9_]*[[:space:]]*\(' | sed 's/[[:space:](]*$//' | sort -u)
    differ "functions declared in $header differ from the names in $map" \
        "$(printf '%s\n' "$map_pairs" | awk '{print $1}' | sort -u)" "$declared"
fi

# Numbered entries only; each version node also appears as an absolute
# symbol named after it (NODE or NODE@@NODE) and is not an export.
defined=$(readelf --dyn-syms -W "$lib" |
    awk -v nodes="$(echo $nodes)" '
        BEGIN {n = split(nodes, list, " "); for (i = 1; i <= n; i++) node[list[i]] = 1}
        $1 ~ /^[0-9]+:$/ && $7 != "UND" && $4 != "SECTION" && $4 != "FILE" && $8 != "" {
            base = $8; sub(/@.*/, "", base)
            if ($7 == "ABS" && base in node) next
            print $8
        }' | sort)
got=$defined
differ "symbols exported by $lib differ from $map" \
    "$(printf '%s\n' "$map_pairs" | awk '{print $1 "@@" $2}' | sort)" "$got"
if grep -qi 'yyjson' <<<"$defined"; then
    echo "yyjson symbols are visible:"
    printf '%s\n' "$defined" | grep -i yyjson
    fail=1
fi

allowed='libc\.so\.6|libm\.so\.6|libdl\.so\.2|ld-linux[-a-z0-9_.]*\.so\.[0-9]+|libc\.so|libm\.so|libdl\.so'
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

aligns=$(readelf -lW "$lib" | awk '$1 == "LOAD" {print $NF}')
if [ -z "$aligns" ]; then
    echo "no LOAD segment found in $lib"
    fail=1
fi
for a in $aligns; do
    if [ $((a)) -lt $((0x4000)) ]; then
        echo "a LOAD segment is aligned to $a, less than 16 KB (0x4000)"
        fail=1
    fi
done

tls_segment=$(readelf -lW "$lib" | awk '$1 == "TLS"')
tls_symbols=$(readelf -sW "$lib" | awk '$4 == "TLS" && $7 != "UND" {print $8}' | sort -u)
if [ -n "$tls_segment" ] || [ -n "$tls_symbols" ]; then
    echo "thread-local storage in $lib:${tls_segment:+ a TLS segment;}" \
        "symbols: ${tls_symbols:-none named}" | tr '\n' ' '
    echo
    fail=1
fi

if [ $fail -eq 0 ]; then
    per_node=$(printf '%s\n' "$map_pairs" | awk '{n[$2]++} END {for (k in n) printf "%s %d, ", k, n[k]}')
    echo "abi: exports ${per_node%, }${header:+ (as declared in $(basename "$header"))};" \
        "NEEDED: $(echo $needed); LOAD align: $(echo $aligns | tr ' ' '\n' | sort -u | tr '\n' ' ');" \
        "no thread-local storage"
fi
exit $fail
