#!/usr/bin/env bash
# Checks the built shared library against the promised interface:
#  - the dynamic symbols it defines are exactly the names in the expected
#    list, each at version node TARN_1.0 (as name@@TARN_1.0);
#  - no yyjson symbol is visible;
#  - NEEDED lists nothing beyond libc, libm, libdl and the dynamic loader
#    (plus the sanitizer runtimes in a sanitizer build).
# usage: check_abi.sh LIBRARY EXPECTED_LIST [plain|sanitize]
set -euo pipefail
lib=$1 expected=$2 mode=${3:-plain}
fail=0

# Numbered entries only; the version node itself appears as an absolute
# symbol named after it and is not an export.
defined=$(readelf --dyn-syms -W "$lib" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $4 != "SECTION" && $4 != "FILE" && $8 != "" &&
         !($7 == "ABS" && $8 == "TARN_1.0") {print $8}' | sort)
got=$defined
want=$(grep -v '^\s*#' "$expected" | sed '/^\s*$/d' | sed 's/$/@@TARN_1.0/' | sort)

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

allowed='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$'
[ "$mode" = sanitize ] && allowed='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|ld-linux[-a-z0-9_.]*\.so\.[0-9]+|libasan\.so\.[0-9]+|libubsan\.so\.[0-9]+|libstdc\+\+\.so\.6|libgcc_s\.so\.1)$'
needed=$(readelf -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
    if ! printf '%s\n' "$n" | grep -Eq "$allowed"; then
        echo "unexpected NEEDED entry: $n"
        fail=1
    fi
done

if [ $fail -eq 0 ]; then
    echo "abi: $(printf '%s\n' "$want" | wc -l) exports at TARN_1.0, NEEDED: $(echo $needed)"
fi
exit $fail
