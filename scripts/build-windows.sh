#!/usr/bin/env bash
# Builds build/windows/addrsieve.exe, the 32-bit Windows program, with the
# mingw-w64 cross compiler (installed first when missing). The tests are
# left out; scripts/test-windows.sh builds and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++-mingw-w64-i686-posix libz-mingw-w64-dev
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/windows -j "$(nproc)" --target addrsieve
echo "built build/windows/addrsieve.exe"
