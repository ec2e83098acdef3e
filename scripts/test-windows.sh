#!/usr/bin/env bash
# Builds addrsieve.exe for 32-bit Windows (build/windows) and runs the
# Windows test suite under Wine: the unit tests, the console tests and the
# end-to-end runs. Installs what it needs: the mingw-w64 cross compiler,
# Wine (32-bit), and GoogleTest built from Debian's sources with the same
# toolchain. Wine runs in a throwaway prefix, silenced, and is stopped at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/wine.sh
install_wine googletest g++-mingw-w64-i686-posix
jobs=$(nproc)
toolchain=$PWD/cmake/mingw-i686.cmake

# GoogleTest for Windows, once.
gtest=$PWD/build/windows-googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
  cmake --build "$gtest/build" -j "$jobs"
  cmake --install "$gtest/build" >/dev/null
fi

cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=ON -DGTest_DIR="$gtest/install/lib/cmake/GTest"
cmake --build build/windows -j "$jobs"

# A fresh 32-bit Wine prefix, removed at the end.
wine_home=$(mktemp -d)
trap 'stop_wine; rm -rf "$wine_home"' EXIT
start_wine "$wine_home"

log=$wine_home/ctest.log
# Now and then a test program crashes under Wine while it exits, after its
# test has passed and gtest has said so (seen with byte_set.membership and
# string_list_create.ranges, each once in many runs):
# a failed test gets one more run, and fails the step only if that fails
# too. Both runs show in the log.
ctest --test-dir build/windows --output-on-failure --no-tests=error -j "$jobs" \
  --repeat until-pass:2 </dev/null | tee "$log"
# A Wine that cannot run the programs may report success on nothing: count.
ran=$(sed -n 's/.* tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$log")
minimum=80
if [ -z "$ran" ] || [ "$ran" -lt "$minimum" ]; then
  echo "test-windows.sh: expected at least $minimum passing tests, found '${ran:-none}'" >&2
  exit 1
fi
echo "test-windows.sh: $ran Windows tests passed under Wine"
