#!/usr/bin/env bash
# What writing a long list and showing addresses on a console cost the
# Windows program under Wine, beside the Linux build, in one run:
#   - no console at all (standard output and standard error to files):
#     300,000 distinct addresses against 3,000 repeated to a file of the
#     same size, so that the difference is the list's own cost; and 1.55
#     million distinct addresses from 100 MB, the Windows program against
#     the Linux one;
#   - the display on a console whose buffer has 9,001 rows (and 25): 5,000
#     distinct addresses shown, each scrolling the whole buffer, the list
#     to a file.
# Given an earlier Windows program as well, every Windows figure is given
# for it too (before and after). The lists of all programs are compared.
#
# usage: bench/windows_output.sh WINDOWS_EXE LINUX_BINARY [EARLIER_WINDOWS_EXE]
# Each figure is the median of RUNS runs (default 3), the earlier
# program's of one run.
# Needs Wine and mingw-w64 (scripts/test-windows.sh installs them) and
# python3; takes a few minutes, several more with an earlier program.
set -euo pipefail
cd "$(dirname "$0")/.."

now=$(realpath "$1")
linux=$(realpath "$2")
before=${3:+$(realpath "$3")}
runs_now=${RUNS:-3}
work=$(mktemp -d)
source scripts/wine.sh
trap 'stop_wine; rm -rf "$work"' EXIT
start_wine "$work"
i686-w64-mingw32-g++-posix -O2 -municode -static -o "$work/console_run.exe" bench/console_run.cpp

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
def address(i):
    return f"person{i:07d}@mail{i % 997}.example.com"
def write(name, lines, size=None):
    with open(f"{work}/{name}", "w", newline="") as out:
        written = 0
        for line in lines:
            out.write(line)
            written += len(line)
            if size is not None and written >= size:
                break
# 300,000 distinct addresses, and 3,000 of them over and over to the same size.
distinct = [f"To: {address(i)}\r\n" for i in range(300_000)]
write("distinct.txt", distinct)
size = sum(len(line) for line in distinct)
write("repeated.txt", (distinct[i % 3000] for i in range(10**9)), size)
# 1.55 million distinct addresses in 100 MB: a line of 64 bytes each, then
# spaces up to 100 MB.
write("big.txt", (f"From {address(i)} ".ljust(62, "x") + "\r\n" for i in range(1_550_000)))
with open(f"{work}/big.txt", "a", newline="") as out:
    out.write(" " * (100_000_000 - 1_550_000 * 64))
write("five.txt", (f"{address(i)}\r\n" for i in range(5000)))
PY

# seconds COMMAND...: the median wall time of $runs runs, the list in
# $work/list.txt.
seconds() {
  local times=() start end
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@" >"$work/list.txt" 2>"$work/error.txt" </dev/null
    end=$(date +%s.%N)
    times+=("$(python3 -c "print($end - $start)")")
  done
  python3 -c "import statistics, sys; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" \
    "${times[@]}"
}
# The same list as the Linux build's, byte for byte.
check_list() {
  cmp -s "$work/list.txt" "$work/linux-$1.txt" || { echo "windows_output.sh: $2: the lists differ" >&2; exit 1; }
}

for input in distinct repeated big; do
  "$linux" "$work/$input.txt" >"$work/linux-$input.txt" 2>/dev/null </dev/null
done
printf '%-44s %9s %9s\n' "no console (seconds)" "Linux" "Windows"
for input in distinct repeated big; do
  runs=$runs_now
  linux_time=$(seconds "$linux" "$work/$input.txt")
  for exe in ${before:+"$before"} "$now"; do
    runs=$([ "$exe" = "$now" ] && echo "$runs_now" || echo 1)
    windows_time=$(seconds wine "$exe" "$work/$input.txt")
    check_list "$input" "$exe"
    label="$input.txt ($(basename "$(dirname "$exe")")/$(basename "$exe"))"
    printf '%-44s %9s %9s\n' "$label" "$linux_time" "$windows_time"
  done
done

echo
printf '%-44s %9s\n' "5,000 addresses on a console (seconds)" "time"
for rows in 25 9001; do
  for exe in ${before:+"$before"} "$now"; do
    cp "$exe" "$work/tool.exe"
    (cd "$work" && script -qec "wine console_run.exe $rows list.txt 'tool.exe five.txt' >timed.txt" \
      /dev/null </dev/null >/dev/null)
    read -r time status < <(tr -d '\r' <"$work/timed.txt")
    [ "$status" = 0 ] || { echo "windows_output.sh: the console run ended with $status" >&2; exit 1; }
    label="$rows rows ($(basename "$(dirname "$exe")")/$(basename "$exe"))"
    printf '%-44s %9s\n' "$label" "$time"
  done
done
