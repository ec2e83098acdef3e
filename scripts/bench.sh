#!/usr/bin/env bash
# Builds and runs the benchmarks (figures only; nothing here passes or
# fails, except a list that differs from the pipeline's):
# 1. Google Benchmark micro-benchmarks: the scanner, the address list's
#    insert and its sort, each on its own;
# 2. whole runs side by side (bench/compare.sh): addrsieve, the ripgrep
#    pipeline that applies the same rule, and the read floor, on the 1 GiB
#    mail corpus in two shapes and on the adversarial inputs;
# 3. the one-file corpus piped into standard input against the same file
#    read directly, beside the streaming floor (bench/pipe.sh), and
#    compressed, with /decode, against zcat (bench/decode.sh);
# 4. first runs with the page cache dropped before each, against the
#    streaming floor, cold and warm (bench/cold.sh; root only).
# The corpus is written once into bench/corpus/ (about 2.5 GB, not
# committed) by bench/make_corpus.py and reused. Arguments go to
# addrsieve_bench, for example --benchmark_filter=sort; set RUNS to change
# the number of timed runs per command (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev hyperfine ripgrep python3 time gcc bc
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DADDRSIEVE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench -j "$(nproc)"
cc -O2 -o build/bench/read_floor bench/read_floor.c
cc -O2 -o build/bench/stream_floor bench/stream_floor.c
build/bench/bench/addrsieve_bench "$@"

corpus=bench/corpus
[ -f "$corpus/adversarial/one_line.txt" ] || python3 bench/make_corpus.py "$corpus"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
bench/compare.sh build/bench/addrsieve build/bench/read_floor "$corpus" "${RUNS:-5}"
bench/pipe.sh build/bench/addrsieve build/bench/stream_floor "$corpus" "${RUNS:-5}"
bench/decode.sh build/bench/addrsieve "$corpus" "${RUNS:-5}"
bench/cold.sh build/bench/addrsieve build/bench/stream_floor "$corpus" 9
