#!/usr/bin/env bash
# Takes tarn as another project would, from a built tree:
#  1. installs it into a scratch prefix and checks the layout: the
#     libraries' real files, SONAMEs and links, the headers under
#     include/tarn/, tarnctl and its RUNPATH, the CMake package, the
#     pkg-config files;
#  2. builds and runs the consumer with find_package(tarn 1.0) from the
#     prefix, and sees find_package of the next major version refuse it;
#  3. builds and runs it with pkg-config's flags for tarn-curl;
#  4. moves the prefix and runs tarnctl and the CMake consumer from there;
#  5. builds and runs it with tarn as an add_subdirectory and through
#     FetchContent;
#  6. configures without libcurl's development files: an error naming the
#     option, and a build with the transport turned off.
# Everything happens in a scratch folder that goes away on exit.
#
# usage: check_install.sh BUILD_DIR [JOBS]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
jobs=${2:-2}
consumer="$src/tests/consumer"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)

say() { printf '\n== %s\n' "$*"; }
die() { printf 'check_install: FAILED: %s\n' "$*" >&2; exit 1; }
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }

# The version project() declares, which every installed piece must carry.
version=$(sed -n 's/^project(tarn VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || die "no project(tarn VERSION ...) in CMakeLists.txt"
next_major="$((${version%%.*} + 1)).0"

say "installing into a scratch prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name tarn.pc)
[ -n "$pc" ] || die "no tarn.pc installed"
libdir=$(dirname "$(dirname "$pc")")
for lib in tarn tarn_curl; do
    major="lib$lib.so.${version%%.*}"
    real="$libdir/lib$lib.so.$version"
    [ -f "$real" ] && [ ! -L "$real" ] || die "lib$lib.so.$version is not a real file in $libdir"
    [ "$(readlink "$libdir/$major")" = "lib$lib.so.$version" ] || die "$major does not link to the real file"
    [ "$(readlink "$libdir/lib$lib.so")" = "$major" ] || die "lib$lib.so does not link to $major"
    [ "$(soname "$real")" = "$major" ] || die "lib$lib.so's SONAME is $(soname "$real")"
done
for h in tarn.h tarn_curl.h; do
    [ -f "$prefix/include/tarn/$h" ] || die "include/tarn/$h is not installed"
done
for f in tarnConfig.cmake tarnConfigVersion.cmake tarnTargets.cmake; do
    [ -f "$libdir/cmake/tarn/$f" ] || die "cmake/tarn/$f is not installed"
done
[ -f "$libdir/pkgconfig/tarn-curl.pc" ] || die "tarn-curl.pc is not installed"
tarnctl="$prefix/bin/tarnctl"
[ -x "$tarnctl" ] || die "bin/tarnctl is not installed"
want_runpath="\$ORIGIN/../${libdir#"$prefix"/}"
[ "$(runpath "$tarnctl")" = "$want_runpath" ] ||
    die "tarnctl's RUNPATH is '$(runpath "$tarnctl")', want '$want_runpath'"
"$tarnctl" --help >/dev/null || die "the installed tarnctl does not run"
echo "libraries, headers, tarnctl (RUNPATH $want_runpath), CMake package and pkg-config files in place"

say "consumer with find_package(tarn 1.0 CONFIG)"
cmake -S "$consumer" -B "$work/package" "${gen[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/package" -j "$jobs" >/dev/null
"$work/package/consumer"

if out=$(cmake -S "$consumer" -B "$work/package-2" "${gen[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
        -DTARN_WANT_VERSION="$next_major" 2>&1); then
    die "find_package(tarn $next_major) accepted tarn $version"
fi
grep -q "tarnConfig.cmake, version: $version" <<<"$out" ||
    die "find_package(tarn $next_major) failed for another reason:
$out"
echo "find_package(tarn $next_major) refuses $version"

say "consumer with pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion tarn)" = "$version" ] || die "pkg-config gives tarn $(pkg-config --modversion tarn)"
[ "$(pkg-config --modversion tarn-curl)" = "$version" ] ||
    die "pkg-config gives tarn-curl $(pkg-config --modversion tarn-curl)"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$consumer/consumer.c" -o "$work/pc-consumer" \
    -DTARN_EXPECTED_VERSION="\"$(pkg-config --modversion tarn)\"" \
    $(pkg-config --cflags --libs tarn-curl) -Wl,-rpath,"$(pkg-config --variable=libdir tarn)"
"$work/pc-consumer"

say "the prefix moved elsewhere"
mv "$prefix" "$work/moved"
"$work/moved/bin/tarnctl" --help >/dev/null || die "tarnctl does not run from the moved prefix"
cmake -S "$consumer" -B "$work/moved-package" "${gen[@]}" -DCMAKE_PREFIX_PATH="$work/moved" >/dev/null
cmake --build "$work/moved-package" -j "$jobs" >/dev/null
"$work/moved-package/consumer"

for way in subdirectory fetchcontent; do
    say "consumer with tarn through $way"
    cmake -S "$consumer" -B "$work/$way" "${gen[@]}" -DTARN_CONSUME=$way -DTARN_SOURCE_DIR="$src" >/dev/null
    cmake --build "$work/$way" -j "$jobs" >/dev/null
    "$work/$way/consumer"
done

say "without libcurl's development files"
if out=$(cmake -S "$src" -B "$work/nocurl" "${gen[@]}" -DTARN_TESTS=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON 2>&1); then
    die "configuring without libcurl succeeded"
fi
grep -q -- "-DTARN_CURL=OFF" <<<"$out" || die "the error does not name -DTARN_CURL=OFF:
$out"
grep -A3 "CMake Error" <<<"$out" | sed 's/^/  /'
rm -rf "$work/nocurl"
cmake -S "$src" -B "$work/nocurl" "${gen[@]}" -DTARN_TESTS=OFF -DTARN_CURL=OFF -DTARN_TOOLS=OFF >/dev/null
cmake --build "$work/nocurl" -j "$jobs" >/dev/null
[ -e "$work/nocurl/libtarn.so" ] || die "no libtarn.so built with the transport turned off"
echo "with -DTARN_CURL=OFF -DTARN_TOOLS=OFF: libtarn built"

printf '\ncheck_install: OK - installed, consumed by find_package, pkg-config, add_subdirectory and FetchContent\n'
