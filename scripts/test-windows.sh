#!/usr/bin/env bash
# Builds addrsieve.exe for 32-bit Windows (build/windows) and runs the
# Windows test suite under Wine: the unit tests, the console tests and the
# end-to-end runs. Installs what it needs: the mingw-w64 cross compiler,
# Wine (32-bit), and GoogleTest built from Debian's sources with the same
# toolchain. Wine runs in a throwaway prefix, silenced, and is stopped at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" dpkg --add-architecture i386
fi
scripts/install-deps.sh googletest g++-mingw-w64-i686-posix wine wine32:i386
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

# A fresh 32-bit Wine prefix. The server and Wine's own services keep the
# descriptors of whoever starts them: started here on /dev/null, they hold
# no pipe open that a reader of the test output would wait on.
wine_home=$(mktemp -d)
export WINEPREFIX=$wine_home/prefix WINEARCH=win32 WINEDEBUG=-all
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$wine_home"
}
trap stop_wine EXIT
mkdir "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1

log=$wine_home/ctest.log
ctest --test-dir build/windows --output-on-failure --no-tests=error -j "$jobs" </dev/null |
  tee "$log"
# A Wine that cannot run the programs may report success on nothing: count.
ran=$(sed -n 's/.* tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$log")
minimum=80
if [ -z "$ran" ] || [ "$ran" -lt "$minimum" ]; then
  echo "test-windows.sh: expected at least $minimum passing tests, found '${ran:-none}'" >&2
  exit 1
fi
echo "test-windows.sh: $ran Windows tests passed under Wine"
