#!/usr/bin/env bash
# Builds the Windows archive build/windows/addrsieve-VERSION-win32.zip with
# the cross compiler: addrsieve.exe (stripped) and README.txt (this
# README with CR LF line ends), side by side. Prints the archive's path.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh zip >&2
scripts/build-windows.sh >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
archive=$PWD/build/windows/addrsieve-$version-win32.zip

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
i686-w64-mingw32-strip -o "$stage/addrsieve.exe" build/windows/addrsieve.exe
sed 's/\r*$/\r/' README.md >"$stage/README.txt"
rm -f "$archive"
(cd "$stage" && zip -q -X -9 "$archive" addrsieve.exe README.txt)
echo "build/windows/${archive##*/}"
