#!/usr/bin/env bash
# First runs, with the files not yet in memory: before each run the page
# cache is dropped (root only: the script says so and stops otherwise).
# addrsieve and the streaming floor (bench/stream_floor.c) take turns, RUNS
# of each, on the corpus's two shapes (A: 200 files; B: one file); prints
# the medians and their ratio (and the median of each round's own ratio),
# and the same warm for comparison. With OLD,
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

# Each round's time of the named list over the floor's in the same round:
# the disk's speed drifts from minute to minute, and a ratio taken within
# one round drifts less than the ratio of two medians.
round_ratios() {
  local -n times=$1
  for i in "${!times[@]}"; do echo "${times[$i]} / ${floor_times[$i]}" | bc -l; done
}

for shape in A B; do
  files=("$corpus/$shape"/*)
  for state in cold warm; do
    tool_times=() floor_times=() old_times=()
    [ "$state" = warm ] && cat "${files[@]}" >/dev/null
    for round in $(seq "$runs"); do
      # Every other round in the reverse order: a run may be helped or
      # hindered by the one just before it (what the host still holds of
      # the disk), and each command then comes first as often as last
      # (the floor stays between the two builds).
      order=(tool floor)
      [ -n "$old" ] && order+=(old)
      [ $((round % 2)) -eq 0 ] && order=($(printf '%s\n' "${order[@]}" | tac))
      for which in "${order[@]}"; do
        case $which in
          tool) tool_times+=("$(timed "$state" "$tool" "${files[@]}")") ;;
          floor) floor_times+=("$(timed "$state" "$floor" "${files[@]}")") ;;
          old) old_times+=("$(timed "$state" "$old" "${files[@]}")") ;;
        esac
      done
    done
    t=$(printf '%s\n' "${tool_times[@]}" | median)
    f=$(printf '%s\n' "${floor_times[@]}" | median)
    printf '%s %s: addrsieve %.3f s, streaming floor %.3f s, ratio %.2f (by rounds %.2f)\n' \
      "$shape" "$state" "$t" "$f" "$(echo "$t / $f" | bc -l)" \
      "$(round_ratios tool_times | median)"
    if [ -n "$old" ]; then
      o=$(printf '%s\n' "${old_times[@]}" | median)
      printf '%s %s: before    %.3f s, ratio %.2f (by rounds %.2f)\n' "$shape" "$state" "$o" \
        "$(echo "$o / $f" | bc -l)" "$(round_ratios old_times | median)"
    fi
  done
done
