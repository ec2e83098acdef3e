#!/usr/bin/env bash
# Builds and runs the benchmarks: the scanner and address list in-process
# (Google Benchmark), then whole runs of the binary over a generated corpus
# against plain reading (cat) and ripgrep (hyperfine). Figures only; nothing
# here passes or fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev hyperfine ripgrep python3
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DADDRSIEVE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench -j "$(nproc)"
build/bench/bench/addrsieve_bench "$@"

corpus=bench/corpus
[ -f "$corpus/many.txt" ] || python3 bench/make_corpus.py "$corpus"
tool=build/bench/addrsieve
for file in mail.eml at_signs.txt a_at.txt lf_headers.txt many.txt; do
  hyperfine --warmup 1 --runs 5 -N \
    "cat $corpus/$file" \
    "$tool $corpus/$file" \
    "$tool $corpus/$file /headers" \
    "rg -a -o -c [+_.A-Za-z0-9]+@[+_.A-Za-z0-9]+ $corpus/$file"
done
