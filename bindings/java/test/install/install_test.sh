#!/usr/bin/env bash
# Installs the build into a scratch prefix, then compiles and runs a small
# program outside the tree against the installed jar and libraries only:
# the JNI library must find libtarn beside it.
#
#   install_test.sh BUILD_DIR HELLO_JAVA JAVAC JAVA
set -euo pipefail
build=$1 hello=$2 javac=$3 java=$4

prefix=$(mktemp -d "${TMPDIR:-/tmp}/tarn-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix/install.log"

jar="$prefix/share/java/tarn.jar"
[ -f "$jar" ] || { echo "install_test: no share/java/tarn.jar installed" >&2; exit 1; }
[ -f "$prefix/share/java/tarn-jdk.jar" ] ||
    { echo "install_test: no share/java/tarn-jdk.jar installed" >&2; exit 1; }
jni=$(find "$prefix" -name libtarn_jni.so -print -quit)
[ -n "$jni" ] || { echo "install_test: no libtarn_jni.so installed" >&2; exit 1; }
libdir=$(dirname "$jni")
needed=$(readelf -d "$jni" | sed -n 's/.*NEEDED.*\[\(libtarn\.so[^]]*\)\].*/\1/p')
[ -n "$needed" ] && [ -e "$libdir/$needed" ] ||
    { echo "install_test: libtarn_jni.so needs '$needed', not installed beside it" >&2; exit 1; }

mkdir "$prefix/app"
cp "$hello" "$prefix/app/"
(cd "$prefix/app" && "$javac" --release 11 -cp "$jar" Hello.java)
# The expected line is UTF-8: Java prints it so whatever the caller's locale.
out=$(cd "$prefix/app" && env -u LD_LIBRARY_PATH "$java" -Xcheck:jni -Djava.library.path="$libdir" \
    -Dfile.encoding=UTF-8 -Dsun.stdout.encoding=UTF-8 -Dstdout.encoding=UTF-8 \
    -cp "$jar:." Hello 2>&1)
echo "$out"
case "$out" in
    *"2089b05ecca3d829 héllo.bin 250‰"*) echo "install_test: the installed binding works" ;;
    *) echo "install_test: unexpected output" >&2; exit 1 ;;
esac
