#!/usr/bin/env bash
# Checks libtarn_curl.so against its promised interface: the dynamic symbols
# it defines are exactly those of the list, each at TARN_CURL_1.0, and it
# needs nothing beyond libcurl, libc, libm and the loader (plus the
# sanitizer runtimes in a sanitizer build).
# usage: check_exports.sh LIBRARY EXPECTED_LIST [plain|sanitize]
set -euo pipefail
lib=$1 expected=$2 mode=${3:-plain}
fail=0

got=$(readelf --dyn-syms -W "$lib" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $4 != "SECTION" && $4 != "FILE" && $8 != "" &&
         !($7 == "ABS" && $8 == "TARN_CURL_1.0") {print $8}' | sort)
want=$(grep -v '^\s*#' "$expected" | sed '/^\s*$/d' | sed 's/$/@@TARN_CURL_1.0/' | sort)
if [ "$got" != "$want" ]; then
    echo "exported symbols differ from $expected (< missing, > unexpected):"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | grep '^[<>]' || true
    fail=1
fi

allowed='^(libcurl\.so\.4|libc\.so\.6|libm\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$'
[ "$mode" = sanitize ] &&
    allowed='^(libcurl\.so\.4|libc\.so\.6|libm\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+|libasan\.so\.[0-9]+|libubsan\.so\.[0-9]+|libstdc\+\+\.so\.6|libgcc_s\.so\.1)$'
needed=$(readelf -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
    if ! printf '%s\n' "$n" | grep -Eq "$allowed"; then
        echo "unexpected NEEDED entry: $n"
        fail=1
    fi
done
[ $fail -eq 0 ] &&
    echo "tarn_curl: $(printf '%s\n' "$want" | wc -l) exports at TARN_CURL_1.0, NEEDED: ${needed//$'\n'/ }"
exit $fail
