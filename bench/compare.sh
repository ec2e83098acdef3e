#!/usr/bin/env bash
# Whole runs side by side, timed by hyperfine: addrsieve (list to a file, no
# terminal), the ripgrep pipeline that applies the same rule, and the read
# floor (bench/read_floor.c: read every file, count "@" with memchr). The
# commands take turns, one run each per round (after a warm-up round), each
# round starting with the next of them, so that load from elsewhere on a
# shared machine falls on all of them alike.
# Checks that addrsieve's list and the pipeline's are byte-identical, then
# prints the medians, the two ratios, addrsieve's peak memory and the memory
# allowed it (64 MiB plus 2.5 times the bytes of the addresses listed).
#
# usage: [ONLY=REGEX] [STRICT=1] bench/compare.sh ADDRSIEVE FLOOR CORPUS [RUNS [BASELINE]]
# ONLY limits the inputs to those whose names match REGEX. STRICT=1 also
# times addrsieve with "/strict" in the same rounds, and prints its time as
# a share of the default's.
# CORPUS is what bench/make_corpus.py writes. BASELINE, another build of
# addrsieve (an earlier version, say), is timed in the same rounds and shown
# on a second line as "before", so that before and after come from one run.
# Figures only, except that a list differing from the pipeline's (or from
# the baseline's) fails the script.
set -euo pipefail

tool=$(realpath "$1")
floor=$(realpath "$2")
corpus=$(realpath "$3")
runs=${4:-5}
baseline=${5:+$(realpath "$5")}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C

# The rule as a pipeline of standard tools; its output equals addrsieve's list.
pipeline() {
  rg -aoIN --no-filename '[+_.A-Za-z0-9@]*@[+_.A-Za-z0-9@]*' "$@" | tr A-Z a-z | sort -u |
    grep -a '^[^@]*[^@0-9.][^@]*@.*\..' | sed 's/$/\r/'
}
export -f pipeline

printf '%-22s %10s %10s %10s %9s %9s %10s %10s\n' input addrsieve pipeline floor 'vs pipe' 'vs floor' 'peak RSS' allowed

# compare NAME "ADDRSIEVE ARGS" "PIPELINE ARGS or -" "FLOOR ARGS"
# (only the inputs whose names match the regular expression $ONLY, if set)
compare() {
  local name=$1 ours=$2 theirs=$3 reads=$4
  if [ -n "${ONLY:-}" ] && ! [[ "$name" =~ $ONLY ]]; then return; fi
  # Each command with what is done before it, untimed: the list of the last
  # round is deleted, so that no run pays for the shell truncating it (a
  # list of 100 MB takes a tenth of a second to truncate).
  local commands=(-n addrsieve "$tool $ours > $scratch/ours.txt")
  local prepare=(--prepare "rm -f $scratch/ours.txt")
  if [ -n "$baseline" ]; then
    commands+=(-n before "$baseline $ours > $scratch/before.txt")
    prepare+=(--prepare "rm -f $scratch/before.txt")
  fi
  if [ -n "${STRICT:-}" ]; then
    commands+=(-n strict "$tool $ours /strict > $scratch/strict.txt")
    prepare+=(--prepare "rm -f $scratch/strict.txt")
  fi
  if [ "$theirs" != - ]; then
    commands+=(-n pipeline "pipeline $theirs > $scratch/pipe.txt")
    prepare+=(--prepare "rm -f $scratch/pipe.txt")
  fi
  commands+=(-n floor "$floor $reads > /dev/null")
  prepare+=(--prepare true)
  # Each round starts with the next command in turn: whatever one run
  # leaves behind (a large list being written back to disk, say) then falls
  # on every command alike.
  local round turn count=$((${#commands[@]} / 3))
  for round in $(seq 0 "$runs"); do
    turn=$((round % count))
    if ! hyperfine --shell bash --style none --runs 1 \
      --export-json "$scratch/round$round.json" \
      "${prepare[@]:turn*2}" "${prepare[@]:0:turn*2}" \
      "${commands[@]:turn*3}" "${commands[@]:0:turn*3}" \
      >/dev/null 2>"$scratch/errors"; then
      cat "$scratch/errors" >&2
      exit 1
    fi
  done
  rm "$scratch/round0.json"  # the warm-up
  if [ "$theirs" != - ] && ! cmp -s "$scratch/ours.txt" "$scratch/pipe.txt"; then
    echo "$name: addrsieve's list differs from the pipeline's" >&2
    exit 1
  fi
  if [ -n "$baseline" ] && ! cmp -s "$scratch/ours.txt" "$scratch/before.txt"; then
    echo "$name: addrsieve's list differs from the baseline's" >&2
    exit 1
  fi
  local rss before_rss=0 strict_rss=0
  rss=$( { /usr/bin/time -f '%M' bash -c "$tool $ours > /dev/null"; } 2>&1 | tail -1)
  if [ -n "${STRICT:-}" ]; then
    strict_rss=$( { /usr/bin/time -f '%M' bash -c "$tool $ours /strict > /dev/null"; } 2>&1 | tail -1)
  fi
  if [ -n "$baseline" ]; then
    before_rss=$( { /usr/bin/time -f '%M' bash -c "$baseline $ours > /dev/null"; } 2>&1 | tail -1)
  fi
  python3 - "$name" "$rss" "$before_rss" "$strict_rss" "$scratch/ours.txt" "$scratch"/round*.json <<'EOF'
import json, statistics, sys
times = {}
# The memory target: 64 MiB plus 2.5 times the bytes of the distinct
# addresses (the list without its CR LF line ends).
with open(sys.argv[5], "rb") as f:
    listed = f.read()
allowed = 64 + 2.5 * (len(listed) - 2 * listed.count(b"\r\n")) / (1 << 20)
for path in sys.argv[6:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
results = {command: statistics.median(t) for command, t in times.items()}
floor, pipe = results["floor"], results.get("pipeline")
cell = lambda v: f"{v:9.3f}s" if v is not None else f"{'-':>10}"
def row(label, command, rss):
    ours = results[command]
    ratio = f"{ours / pipe:9.2f}" if pipe else f"{'-':>9}"
    print(f"{label:<22} {cell(ours)} {cell(pipe)} {cell(floor)} {ratio} "
          f"{ours / floor:9.2f} {int(rss) / 1024:8.0f}MB {allowed:8.0f}MB")
row(sys.argv[1], "addrsieve", sys.argv[2])
if "before" in results:
    row("  before", "before", sys.argv[3])
if "strict" in results:
    row("  /strict", "strict", sys.argv[4])
    print(f"{'':<22} /strict takes {results['strict'] / results['addrsieve']:.2f} of the default's time")
EOF
}

compare "A (200 files)" "'$corpus/A/*.eml'" "$corpus/A" "$corpus/A/*.eml"
compare "B (1 file)" "$corpus/B/all.eml" "$corpus/B/all.eml" "$corpus/B/all.eml"
adv=$corpus/adversarial
compare "20 MB of @" "$adv/at_signs.txt" - "$adv/at_signs.txt"
compare "a@ x 10M .com" "$adv/a_at.txt" - "$adv/a_at.txt"
compare "50 MB local part" "$adv/long_local.txt" - "$adv/long_local.txt"
compare "LF mailbox /headers" "$adv/lf_mailbox.txt /headers" - "$adv/lf_mailbox.txt"
compare "4M addresses 1 line" "$adv/one_line.txt" "$adv/one_line.txt" "$adv/one_line.txt"
compare "8M short addresses" "$adv/short_addresses.txt" "$adv/short_addresses.txt" \
  "$adv/short_addresses.txt"
compare "8M short, twice" "$adv/short_twice.txt" "$adv/short_twice.txt" "$adv/short_twice.txt"
