#!/usr/bin/env bash
# The cost of a run per file and per address, warm, against the streaming
# floor (bench/stream_floor.c: each file read in 1 MiB blocks into one
# buffer, "@" counted with memchr) over the same files:
#
#   maildir      a Maildir-like store: 16,000 mail files of about 16 KB, 256 MB
#   maildir_one  the same bytes as one file
#   dedup        one 451 MB file of 12 million lines "To: ADDRESS", drawn at
#                random from 2.9 million distinct addresses of 20 to 40 bytes
#   mail1g       1 GiB of mail in 200 files, about 1 million distinct addresses
#   mail256      256 MiB of mail in 50 files, about 256,000 distinct addresses
#
# The inputs are written once by bench/costs_corpus.py into CORPUS (by
# default bench/corpus/costs, not committed, about 3.5 GB) and reused.
# addrsieve (its list to a file, no terminal) and the floor take turns, RUNS
# rounds (5 by default) after one untimed round, every other round in the
# reverse order; the script prints per input the medians, their ratio and
# the median of each round's own ratio (figures drift from minute to minute
# on a shared machine; a ratio taken within a round drifts less).
#
# With OLD, an earlier build takes its turn in the same rounds (RUNS then at
# least 10); its list must be byte-identical to the new one's and its exit
# code the same, or the script fails. It prints the share of rounds in which
# the new build was faster and the median of the rounds' new/old ratios.
#
# First runs (the page cache dropped before each) are bench/cold.sh's, root
# only; the 256 MiB mail is laid out as it reads it (A: 50 files, B: one):
#
#   bench/cold.sh ADDRSIEVE bench/corpus/costs/stream_floor bench/corpus/costs/mail256 9
#
# usage: [RUNS=N] [ONLY=REGEX] [CORPUS=DIR] bench/costs.sh ADDRSIEVE [OLD]
# ONLY limits the run to the inputs whose names match REGEX.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
tool=$(realpath "$1")
old=${2:+$(realpath "$2")}
runs=${RUNS:-5}
if [ -n "$old" ] && [ "$runs" -lt 10 ]; then runs=10; fi
corpus=${CORPUS:-$here/corpus/costs}
python3 "$here/costs_corpus.py" "$corpus"
corpus=$(realpath "$corpus")

floor=$corpus/stream_floor
if ! [ "$floor" -nt "$here/stream_floor.c" ]; then
  cc -O2 -o "$floor" "$here/stream_floor.c"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Runs one command, its output to the file named first (in $scratch; never
# a device: it is deleted); leaves its seconds in $seconds and its exit code
# in $code. The output file of the round before is deleted first, untimed,
# so that the shell's truncating it is not timed.
timed() {
  local out=$1
  shift
  [[ "$out" == "$scratch"/* ]] || { echo "costs.sh: $out is not a scratch file" >&2; exit 1; }
  rm -f "$out"
  local start=$EPOCHREALTIME
  set +e
  "$@" >"$out" 2>/dev/null
  code=$?
  set -e
  seconds=$(echo "$EPOCHREALTIME - $start" | bc -l)
}

# Each round's time of the first list over the second's, one a line.
per_round() {
  local -n over=$1 under=$2
  for i in "${!over[@]}"; do echo "${over[$i]} / ${under[$i]}" | bc -l; done
}

measure() {
  local name=$1
  shift
  if [ -n "${ONLY:-}" ] && ! [[ "$name" =~ $ONLY ]]; then return; fi
  local files=("$@")
  cat "${files[@]}" >/dev/null
  local tool_times=() floor_times=() old_times=() order which round
  for round in $(seq 0 "$runs"); do
    order=(tool floor)
    [ -n "$old" ] && order+=(old)
    [ $((round % 2)) -eq 1 ] && order=($(printf '%s\n' "${order[@]}" | tac))
    for which in "${order[@]}"; do
      case $which in
        tool)
          timed "$scratch/new.txt" "$tool" "${files[@]}"
          tool_code=$code
          [ "$round" -gt 0 ] && tool_times+=("$seconds") ;;
        floor)
          timed "$scratch/floor.txt" "$floor" "${files[@]}"
          [ "$code" -ne 0 ] && { echo "costs.sh: the floor failed on $name" >&2; exit 1; }
          [ "$round" -gt 0 ] && floor_times+=("$seconds") ;;
        old)
          timed "$scratch/old.txt" "$old" "${files[@]}"
          old_code=$code
          [ "$round" -gt 0 ] && old_times+=("$seconds") ;;
      esac
    done
    if [ -n "$old" ] && { [ "$tool_code" -ne "$old_code" ] ||
                          ! cmp -s "$scratch/new.txt" "$scratch/old.txt"; }; then
      echo "costs.sh: $name: the lists or exit codes differ ($tool_code, $old_code)" >&2
      exit 1
    fi
  done
  local t f
  t=$(printf '%s\n' "${tool_times[@]}" | median)
  f=$(printf '%s\n' "${floor_times[@]}" | median)
  printf '%-12s %8d %6d %9.3f %9.3f %7.2f %9.2f\n' "$name" "${#files[@]}" \
    "$(wc -l <"$scratch/new.txt")" "$t" "$f" "$(echo "$t / $f" | bc -l)" \
    "$(per_round tool_times floor_times | median)"
  if [ "$tool_code" -ne 0 ]; then echo "  (addrsieve exited with $tool_code)"; fi
  if [ -n "$old" ]; then
    local o faster=0 i
    o=$(printf '%s\n' "${old_times[@]}" | median)
    for i in "${!tool_times[@]}"; do
      if [ "$(echo "${tool_times[$i]} < ${old_times[$i]}" | bc -l)" -eq 1 ]; then
        faster=$((faster + 1))
      fi
    done
    printf '%-12s %8s %6s %9.3f %9s %7.2f %9.2f   new faster in %d of %d rounds,' \
      "  before" "" "" "$o" "" "$(echo "$o / $f" | bc -l)" \
      "$(per_round old_times floor_times | median)" "$faster" "$runs"
    printf ' new/old by rounds %.3f\n' "$(per_round tool_times old_times | median)"
  fi
}

echo "warm, $runs rounds, medians in seconds; ratios: addrsieve over the streaming floor"
printf '%-12s %8s %6s %9s %9s %7s %9s\n' input files listed addrsieve floor ratio 'by rounds'
measure maildir "$corpus"/maildir/*
measure maildir_one "$corpus"/maildir_one/all.eml
measure dedup "$corpus"/dedup/to_lines.txt
measure mail1g "$corpus"/mail1g/A/*
measure mail256 "$corpus"/mail256/A/*
