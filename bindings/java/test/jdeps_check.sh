#!/usr/bin/env bash
# Checks that tarn.jar needs nothing but java.base, and of java.base only
# packages that Android has too: java.lang, java.io, java.net, java.nio,
# java.util (and their subpackages), java.security, javax.net.
#
#   jdeps_check.sh JDEPS TARN_JAR
set -euo pipefail
jdeps=$1 jar=$2

modules=$("$jdeps" --print-module-deps "$jar")
if [ "$modules" != "java.base" ]; then
    echo "jdeps_check: tarn.jar needs modules '$modules', not java.base alone" >&2
    exit 1
fi
# Lines such as "   org.tarn   -> java.util.concurrent   java.base".
packages=$("$jdeps" -verbose:package "$jar" | awk '$1 == "org.tarn" && $2 == "->" {print $3}' | sort -u)
bad=$(printf '%s\n' "$packages" | grep -v -E \
    '^(org\.tarn|java\.(lang|io|net|nio|util)(\..*)?|java\.security(\..*)?|javax\.net(\..*)?)$' ||
    true)
if [ -n "$bad" ]; then
    echo "jdeps_check: tarn.jar uses packages Android may lack:" >&2
    printf '  %s\n' $bad >&2
    exit 1
fi
echo "jdeps_check: tarn.jar needs java.base only:" $packages
