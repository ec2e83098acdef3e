#!/usr/bin/env bash
# Builds the Debian package build/package/addrsieve_VERSION_ARCH.deb (the
# program and its manual page) from an optimised build without the tests,
# and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps (dpkg-dev) computes the package's dependencies; CPack picks
# the binaries to hand it with file.
scripts/install-deps.sh dpkg-dev file >&2
build=build/package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >&2
rm -f "$build"/addrsieve_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/addrsieve_*.deb
