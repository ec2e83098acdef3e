#!/usr/bin/env bash
# Peak memory of sources read once that hold one gigantic run of address
# bytes: a gzip bomb (a run of SIZE MiB with an "@" in its middle and a
# domain at its end, compressed to a few MiB) read with "/decode", and the
# same bytes through a pipe on standard input. Prints each run's peak
# resident set (GNU time), exit code and list, and the bound it must stay
# within: 64 MiB + 2.5x the listed bytes + twice the 16 MiB allowance.
# Through the pipe, the peak is the largest of the pipeline's processes,
# which is the tool's.
#
# usage: bench/bombs.sh ADDRSIEVE [SIZE_MIB]
set -euo pipefail

tool=$(realpath "$1")
size=${2:-1024}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[ -x /usr/bin/time ] || scripts/install-deps.sh time

half=$((size / 2))
# x first@a.example.com RRR...R@DDD...D.org after@b.example.org
bytes() {
  printf 'x first@a.example.com '
  head -c "${half}M" /dev/zero | tr '\0' r
  printf @
  head -c "${half}M" /dev/zero | tr '\0' d
  printf '.org after@b.example.org\n'
}
bytes | gzip -1 >"$scratch/bomb.gz"
echo "bomb.gz: $(stat -c %s "$scratch/bomb.gz") bytes, inflating to $((size + 1)) MiB or so"

measure() {
  local name=$1
  shift
  local rc=0
  /usr/bin/time -f '%M' -o "$scratch/kib" "$@" >"$scratch/list" 2>"$scratch/err" || rc=$?
  printf '%-28s peak %6d KiB  exit %d  list: %s\n' "$name" "$(tail -n 1 "$scratch/kib")" "$rc" \
    "$(tr -d '\r' <"$scratch/list" | paste -sd ' ')"
  sed 's/^/    /' "$scratch/err"
}
cd "$scratch"
measure "/decode bomb.gz" "$tool" /decode bomb.gz
measure "the bytes through a pipe" bash -c "half=$half; $(declare -f bytes); bytes | '$tool' -"
echo "bound: $((64 * 1024 + 2 * 16 * 1024)) KiB (64 MiB + 2 x 16 MiB; the list is a few bytes)"
