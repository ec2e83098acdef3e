#!/usr/bin/env bash
# "/decode" against the decompression floor, timed by hyperfine in one run:
# the corpus's one-file shape (B) compressed with gzip (written once, beside
# the corpus, as gz/all.eml.gz), harvested with "/decode" and decompressed
# by zcat to /dev/null. Checks that the list is the one the file gives.
#
# usage: bench/decode.sh ADDRSIEVE CORPUS [RUNS]
set -euo pipefail

tool=$(realpath "$1")
corpus=$(realpath "$2")
runs=${3:-5}
file=$corpus/B/all.eml
packed=$corpus/gz/all.eml.gz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if [ ! -f "$packed" ]; then
  mkdir -p "$corpus/gz"
  gzip -c "$file" >"$packed.part" && mv "$packed.part" "$packed"
fi
"$tool" /decode "$packed" >"$scratch/decoded.txt"
"$tool" "$file" >"$scratch/plain.txt"
cmp -s "$scratch/decoded.txt" "$scratch/plain.txt" || { echo "decode.sh: the lists differ"; exit 1; }

hyperfine -N -w 1 -r "$runs" --export-json "$scratch/times.json" \
  "$tool /decode $packed" "zcat $packed" --output=null >/dev/null
python3 - "$scratch/times.json" <<'PY'
import json, statistics, sys
tool, floor = [statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]]
print(f"addrsieve /decode {tool:.3f} s, zcat {floor:.3f} s: {tool / floor:.2f}")
PY
