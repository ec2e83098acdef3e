#!/usr/bin/env bash
# Checks what a user installs: lints the manual page; builds the Debian
# package and checks its name, fields and contents; unpacks it into a
# scratch root and compares the lists that the unpacked program writes for
# samples/ with those of the build in build/release; and checks that
# `cmake --install` puts down the program and the manual page.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh dpkg-dev file groff-base mandoc
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# The manual page renders without a single warning.
lint=$(groff -ww -z -man addrsieve.1 2>&1 && mandoc -T lint addrsieve.1 2>&1) ||
  fail "the manual page does not pass the linters: $lint"
[ -z "$lint" ] || fail "the manual page draws warnings: $lint"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target addrsieve >/dev/null
deb=$(scripts/package-deb.sh)

# The name carries the project's one version number.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
expected="build/package/addrsieve_${version}_$(dpkg --print-architecture).deb"
[ "$deb" = "$expected" ] || fail "package is '$deb', expected '$expected'"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version field is not $version"

# Dependencies as computed from the binary: the C and C++ runtimes (and the
# GCC support library) and zlib, each at least at the version built against.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/ //g' | sort | tr '\n' ' ')
case "$names" in
  "libc6 libstdc++6 zlib1g " | "libc6 libgcc-s1 libstdc++6 zlib1g ") ;;
  *) fail "unexpected dependencies: $depends" ;;
esac
if tr ',' '\n' <<<"$depends" | grep -qv '(>= '; then
  fail "a dependency without a version: $depends"
fi

description=$(dpkg-deb -f "$deb" Description)
[ -n "$description" ] && [ "$(wc -l <<<"$description")" -eq 1 ] ||
  fail "the description is not one line: $description"

contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort | tr '\n' ' ')
[ "$contents" = "./usr/bin/addrsieve ./usr/share/man/man1/addrsieve.1.gz " ] ||
  fail "unexpected files in the package: $contents"

dpkg -x "$deb" "$scratch/root"
zcat "$scratch/root/usr/share/man/man1/addrsieve.1.gz" | cmp -s - addrsieve.1 ||
  fail "the packaged manual page differs from addrsieve.1"

# Same list, byte for byte, and same exit code as the build's program.
compare_runs() {
  local status_built=0 status_installed=0
  build/release/addrsieve "$@" >"$scratch/built.txt" 2>/dev/null || status_built=$?
  "$scratch/root/usr/bin/addrsieve" "$@" >"$scratch/installed.txt" 2>/dev/null ||
    status_installed=$?
  [ "$status_built" = "$status_installed" ] ||
    fail "addrsieve $*: exit $status_installed installed, $status_built built"
  cmp -s "$scratch/built.txt" "$scratch/installed.txt" ||
    fail "addrsieve $*: the installed program writes another list"
}
compare_runs samples/
[ -s "$scratch/installed.txt" ] || fail "the samples gave no addresses"
cp "$scratch/installed.txt" "$scratch/samples.txt"
compare_runs samples/ /headers
compare_runs 'samples/*.eml' samples/archive/
compare_runs no-such-file

# cmake --install puts the program and the plain manual page under a prefix.
cmake --install build/package --prefix "$scratch/prefix" >/dev/null
cmp -s "$scratch/prefix/share/man/man1/addrsieve.1" addrsieve.1 ||
  fail "cmake --install did not put down the manual page"
"$scratch/prefix/bin/addrsieve" samples/ 2>/dev/null | cmp -s - "$scratch/samples.txt" ||
  fail "cmake --install did not put down a working program"

echo "check-package: $deb is fine"
