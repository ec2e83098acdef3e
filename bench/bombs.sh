#!/usr/bin/env bash
# Peak memory and time of sources made to blow up as they are read.
#
# - Sources read once that hold one gigantic run of address bytes: a gzip
#   bomb (a run of SIZE MiB with an "@" in its middle and a domain at its
#   end, compressed to a few MiB) read with "/decode", and the same bytes
#   through a pipe on standard input. Through the pipe, the peak is the
#   largest of the pipeline's processes, which is the tool's.
# - Archive bombs (bench/zip_bombs.py makes them in about a second), each
#   read with "/decode": a zip whose one member inflates to 10 GiB of zeros
#   between two members with an address each; a zip of 2,000 members whose
#   data overlap (each member's data holds the next member's local header
#   and runs on to one shared kernel of 16 MiB of zeros: 31 GiB in all if
#   every member were inflated), between the same two members; and a zip
#   nested 10 deep, level N holding levelN@example.org.
#
# Prints each run's peak resident set (GNU time), seconds, exit code, list
# and the lines it wrote to standard error (the first 20), and the bound
# memory must stay within: 64 MiB + 2.5x the listed bytes + twice the 16 MiB
# allowance. A run that takes longer than TIMEOUT seconds (600 by default)
# is stopped, and shows exit code 124.
#
# usage: bench/bombs.sh ADDRSIEVE [SIZE_MIB]
set -euo pipefail

tool=$(realpath "$1")
size=${2:-1024}
timeout=${TIMEOUT:-600}
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[ -x /usr/bin/time ] || "$here/../scripts/install-deps.sh" time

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
  /usr/bin/time -f '%M %e' -o "$scratch/usage" timeout "$timeout" "$@" >"$scratch/list" \
    2>"$scratch/err" || rc=$?
  local usage
  usage=$(tail -n 1 "$scratch/usage")
  printf '%-28s peak %7d KiB  %7.2f s  exit %d  list: %s\n' "$name" "${usage% *}" \
    "${usage#* }" "$rc" "$(tr -d '\r' <"$scratch/list" | paste -sd ' ')"
  sed -n '1,20s/^/    /p' "$scratch/err"
  local lines
  lines=$(wc -l <"$scratch/err")
  if [ "$lines" -gt 20 ]; then echo "    ... $((lines - 20)) more lines on standard error"; fi
}
cd "$scratch"
measure "/decode bomb.gz" "$tool" /decode bomb.gz
measure "the bytes through a pipe" bash -c "half=$half; $(declare -f bytes); bytes | '$tool' -"
rm bomb.gz

python3 "$here/zip_bombs.py" "$scratch"
measure "/decode zeros.zip" "$tool" /decode zeros.zip
measure "/decode overlap.zip" "$tool" /decode overlap.zip
measure "/decode nested.zip" "$tool" /decode nested.zip
echo "bound: $((64 * 1024 + 2 * 16 * 1024)) KiB (64 MiB + 2 x 16 MiB; the lists are a few bytes)"
