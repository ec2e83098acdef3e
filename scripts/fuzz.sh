#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a bounded time, starting
# from the checked-in seeds in tests/fuzz/seeds/ plus whatever earlier runs
# left in build/fuzz/corpus/.
#
#   scripts/fuzz.sh            about a minute in all (what CI runs)
#   scripts/fuzz.sh SECONDS    each target for SECONDS
#
# A finding stops the script with libFuzzer's report; the input that caused
# it is kept in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(scanner bytes command_line lists decoding zip markup pdf mime)
seconds=${1:-$((60 / ${#targets[@]}))}

scripts/install-deps.sh clang libclang-rt-14-dev
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DADDRSIEVE_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc)"

mkdir -p build/fuzz/artifacts
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "fuzzing $target for ${seconds}s"
  # The last lines of libFuzzer's report: executions done, speed, peak memory.
  build/fuzz/tests/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/"$target"- \
    "$corpus" tests/fuzz/seeds/"$target" 2>&1 | tail -n 12
  [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
done
