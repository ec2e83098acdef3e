#!/usr/bin/env bash
# Standard input against files, timed by hyperfine in one run: the corpus's
# one-file shape (B) piped into "addrsieve -" and read directly, beside the
# streaming floor (bench/stream_floor.c) read through the same pipe and
# directly. The pipe costs what the floor's two lines differ by, whoever
# reads it; addrsieve's own share is its piped time against the larger of
# its direct time and the pipe floor. Checks that both lists are the same.
#
# usage: bench/pipe.sh ADDRSIEVE STREAM_FLOOR CORPUS [RUNS]
set -euo pipefail

tool=$(realpath "$1")
floor=$(realpath "$2")
file=$(realpath "$3")/B/all.eml
runs=${4:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cat "$file" | "$tool" - >"$scratch/piped.txt"
"$tool" "$file" >"$scratch/direct.txt"
cmp -s "$scratch/piped.txt" "$scratch/direct.txt" || { echo "pipe.sh: the lists differ"; exit 1; }

hyperfine -N -w 1 -r "$runs" --export-json "$scratch/times.json" \
  "bash -c 'cat $file | $tool - >/dev/null'" "$tool $file" \
  "bash -c 'cat $file | $floor - >/dev/null'" "$floor $file" >/dev/null
python3 - "$scratch/times.json" <<'PY'
import json, statistics, sys
medians = [statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]]
piped, direct, pipe_floor, file_floor = medians
print(f"addrsieve piped {piped:.3f} s, direct {direct:.3f} s: {piped / direct:.2f}")
print(f"floor     piped {pipe_floor:.3f} s, direct {file_floor:.3f} s")
print(f"piped addrsieve against the larger of its direct time and the pipe floor: "
      f"{piped / max(direct, pipe_floor):.2f}")
PY
