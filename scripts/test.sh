#!/usr/bin/env bash
# Builds addrsieve and runs every test: in an optimised build; in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer; the unit tests in a
# build with ThreadSanitizer; the Windows suite under Wine; the package
# checks; and a short fuzzing run. Ends with one line counting the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
exec > >(tee "$log") 2>&1

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DADDRSIEVE_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

cmake -S . -B build/thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADDRSIEVE_THREAD_SANITIZE=ON
cmake --build build/thread -j "$jobs" --target addrsieve_tests
TSAN_OPTIONS=halt_on_error=1 build/thread/tests/addrsieve_tests --gtest_brief=1

scripts/test-windows.sh
scripts/check-package.sh
scripts/check-package-windows.sh
scripts/fuzz.sh

# Every CTest run above ended with "... tests passed, 0 tests failed out of
# N", the ThreadSanitizer run with "[  PASSED  ] N tests." (set -e stops at
# the first step that failed): add them up.
total=$(sed -n -e 's/.* tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' \
  -e 's/^\[  PASSED  \] \([0-9]*\) tests\.$/\1/p' "$log" | awk '{ n += $1 } END { print n + 0 }')
echo "all test steps: $total passed, 0 failed"
