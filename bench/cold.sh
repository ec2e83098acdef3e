#!/usr/bin/env bash
# First runs, with the files not yet in memory: before each run the page
# cache is dropped (root only: the script says so and stops otherwise).
# addrsieve and the streaming floor (bench/stream_floor.c) take turns, RUNS
# of each, on the corpus's two shapes (A: 200 files; B: one file); prints
# the medians and their ratio, and the same warm for comparison. With OLD,
# an earlier build takes its turn in the same rounds and is printed as
# "before". Cold runs vary a great deal on a virtual disk: take 9 or more.
#
# usage: bench/cold.sh ADDRSIEVE STREAM_FLOOR CORPUS [RUNS] [OLD]
set -euo pipefail

tool=$(realpath "$1")
floor=$(realpath "$2")
corpus=$(realpath "$3")
runs=${4:-3}
old=${5:+$(realpath "$5")}
if [ "$(id -u)" -ne 0 ] || ! { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
  echo "cold.sh: dropping the page cache needs root; skipped"
  exit 0
fi

# Seconds of one run of the command, after dropping the cache when cold.
timed() {
  local cold=$1
  shift
  [ "$cold" = cold ] && sync && echo 3 >/proc/sys/vm/drop_caches
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

for shape in A B; do
  files=("$corpus/$shape"/*)
  for state in cold warm; do
    tool_times=() floor_times=() old_times=()
    [ "$state" = warm ] && cat "${files[@]}" >/dev/null
    for _ in $(seq "$runs"); do
      tool_times+=("$(timed "$state" "$tool" "${files[@]}")")
      floor_times+=("$(timed "$state" "$floor" "${files[@]}")")
      [ -n "$old" ] && old_times+=("$(timed "$state" "$old" "${files[@]}")")
    done
    t=$(printf '%s\n' "${tool_times[@]}" | median)
    f=$(printf '%s\n' "${floor_times[@]}" | median)
    printf '%s %s: addrsieve %.3f s, streaming floor %.3f s, ratio %.2f\n' \
      "$shape" "$state" "$t" "$f" "$(echo "$t / $f" | bc -l)"
    if [ -n "$old" ]; then
      o=$(printf '%s\n' "${old_times[@]}" | median)
      printf '%s %s: before    %.3f s, ratio %.2f\n' "$shape" "$state" "$o" \
        "$(echo "$o / $f" | bc -l)"
    fi
  done
done
