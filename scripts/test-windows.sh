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
install_wine googletest g++-mingw-w64-i686-posix libz-mingw-w64-dev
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

# Standard input closed by the shell (addrsieve.exe - <&-): Wine hands the
# program the current folder there, which the tool takes for no input at
# all, as on Windows: the warning on standard error (no console there) and
# exit code 2, never an empty list.
closed=$( (wine build/windows/addrsieve.exe - 2>&1 >/dev/null <&-; echo "exit=$?") | tr -d '\r')
if ! grep -qx 'warning: could not read standard input: it is closed' <<<"$closed" ||
  ! grep -qx 'exit=2' <<<"$closed"; then
  echo "test-windows.sh: a closed standard input was not reported (exit code 2):" >&2
  echo "$closed" >&2
  exit 1
fi
echo "test-windows.sh: a closed standard input is reported"

tool=$PWD/build/windows/addrsieve.exe
# A reader that stops reading the list (| head): no error, exit code 0, as
# on Linux.
seq -f 'user%g@example.com' 1 30000 >"$wine_home/many.txt"
first=$(cd "$wine_home" && wine "$tool" many.txt 2>stopped.err </dev/null | head -n 1 | tr -d '\r'
  echo "exit=${PIPESTATUS[0]}")
if ! grep -qx 'exit=0' <<<"$first" || [ -s "$wine_home/stopped.err" ]; then
  echo "test-windows.sh: a reader that stopped reading was taken for a failure:" >&2
  echo "$first" >&2
  cat "$wine_home/stopped.err" >&2
  exit 1
fi
echo "test-windows.sh: a reader that stops reading is no error"

# Ctrl+C as a signal from outside (kill -INT; Wine hands it to the program
# as a Ctrl+C event): the run ends as interrupted, STATUS_CONTROL_C_EXIT,
# which Wine's exit status shows as 58, and no list. Standard input is a
# pipe kept open; once a megabyte has gone through it, the run is under way.
mkfifo "$wine_home/input"
(head -c 1048576 /dev/zero | tr '\0' ' '; : >"$wine_home/fed"; sleep 120) >"$wine_home/input" &
feeder=$!
wine "$tool" - <"$wine_home/input" >"$wine_home/cut.txt" 2>/dev/null &
interrupted=$!
for _ in $(seq 600); do [ -e "$wine_home/fed" ] && break; sleep 0.1; done
kill -INT "$interrupted"
status=0
wait "$interrupted" || status=$?
kill "$feeder" 2>/dev/null || true
if [ "$status" -ne 58 ] || [ -s "$wine_home/cut.txt" ]; then
  echo "test-windows.sh: Ctrl+C as a signal did not end the run as interrupted (exit $status)" >&2
  exit 1
fi
echo "test-windows.sh: Ctrl+C as a signal ends the run as interrupted"

# A folder that is there but may not be listed, tried as a user who may not
# list it (root may list anything, so only a run as root can try it): the
# warning and exit code 2, as on Linux; a folder that is not there matches
# nothing (exit code 1). The tool runs on a pseudo-terminal, so that it has
# a console to show its lines on.
if [ "$(id -u)" -eq 0 ]; then
  nobody_home=$(mktemp -d)
  trap 'stop_wine; rm -rf "$wine_home"; chmod -R u+rwx "$nobody_home"; rm -rf "$nobody_home"' EXIT
  chmod 755 "$nobody_home"
  mkdir -p "$nobody_home/run/locked"
  echo "a@example.com" >"$nobody_home/run/locked/a.txt"
  cp build/windows/addrsieve.exe "$nobody_home/run/"
  chown -R nobody "$nobody_home"
  chmod 000 "$nobody_home/run/locked"
  as_nobody() {
    (cd "$nobody_home/run" && runuser -u nobody -- env HOME="$nobody_home" \
      WINEPREFIX="$nobody_home/prefix" WINEARCH=win32 WINEDEBUG=-all "$@" </dev/null)
  }
  try_folder() {
    as_nobody script -qec "wine addrsieve.exe '$1\\*.txt' >list.txt; echo \"exit=\$?\"" /dev/null |
      tr -d '\r'
  }
  locked=$(try_folder locked)
  missing=$(try_folder missing)
  as_nobody wineserver -k >/dev/null 2>&1 || true
  if ! grep -q 'warning: could not read locked\\: Access denied' <<<"$locked" ||
    ! grep -q 'exit=2' <<<"$locked"; then
    echo "test-windows.sh: an unlistable folder was not reported (exit code 2):" >&2
    echo "$locked" >&2
    exit 1
  fi
  if ! grep -q 'error: file not found or not specified' <<<"$missing" ||
    ! grep -q 'exit=1' <<<"$missing"; then
    echo "test-windows.sh: a missing folder did not match nothing (exit code 1):" >&2
    echo "$missing" >&2
    exit 1
  fi
  echo "test-windows.sh: an unlistable folder is reported, a missing one matches nothing"
fi
echo "test-windows.sh: $ran Windows tests passed under Wine"
