#!/usr/bin/env bash
# Checks the Windows archive: builds it, checks that it holds exactly
# addrsieve.exe and README.txt, that every line of README.txt ends in
# CR LF, and that the unpacked addrsieve.exe, run under Wine on samples\,
# writes the same lists and exit codes as the Linux build in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/wine.sh
install_wine unzip
scratch=$(mktemp -d)
trap 'stop_wine; rm -rf "$scratch"' EXIT

fail() {
  echo "check-package-windows: $*" >&2
  exit 1
}

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target addrsieve >/dev/null
archive=$(scripts/package-windows.sh)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
[ "$archive" = "build/windows/addrsieve-$version-win32.zip" ] ||
  fail "archive is '$archive', expected one named after version $version"
[ "$(unzip -Z1 "$archive" | sort | tr '\n' ' ')" = "README.txt addrsieve.exe " ] ||
  fail "unexpected files in the archive: $(unzip -Z1 "$archive" | tr '\n' ' ')"
unzip -q "$archive" -d "$scratch/unpacked"

readme=$scratch/unpacked/README.txt
lines=$(wc -l <"$readme")
[ "$lines" -gt 0 ] && [ "$(grep -c $'[^\r]\r$\|^\r$' "$readme")" -eq "$lines" ] ||
  fail "README.txt has lines that do not end in a single CR LF"
[ "$(tail -c 2 "$readme" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
  fail "README.txt does not end in CR LF"
tr -d '\r' <"$readme" | cmp -s - README.md || fail "README.txt is not README.md"

# Wine without a terminal gives the program no console: the display goes
# nowhere and standard output carries the list alone, as on Linux.
start_wine "$scratch"
compare_runs() {
  local windows_pattern=$1 linux_pattern=$2
  shift 2
  local status_linux=0 status_windows=0
  build/release/addrsieve "$linux_pattern" "$@" >"$scratch/linux.txt" 2>/dev/null ||
    status_linux=$?
  wine "$scratch/unpacked/addrsieve.exe" "$windows_pattern" "$@" </dev/null \
    >"$scratch/windows.txt" 2>/dev/null || status_windows=$?
  [ "$status_linux" = "$status_windows" ] ||
    fail "addrsieve $windows_pattern $*: exit $status_windows under Wine, $status_linux on Linux"
  cmp -s "$scratch/linux.txt" "$scratch/windows.txt" ||
    fail "addrsieve $windows_pattern $*: the Windows program writes another list"
}
compare_runs 'samples\' samples/
[ -s "$scratch/windows.txt" ] || fail "the samples gave no addresses"
compare_runs 'samples\' samples/ /headers
compare_runs 'samples\*.eml' 'samples/*.eml'
# The documents opened member by member, markup read as its text too.
compare_runs 'samples\' samples/ /strict /decode
compare_runs no-such-file no-such-file

echo "check-package-windows: $archive is fine"
