#!/usr/bin/env bash
# Runs a Windows test program under Wine with a console of its own. Wine
# gives a program a console only when one of its standard descriptors is a
# terminal, so the program runs on a pseudo-terminal (script); its report
# goes to a file, shown afterwards. Passes only when the program exits 0
# and GoogleTest says it ran tests: a Wine that cannot even start the
# program may still exit 0.
#   on_console.sh WINE PROGRAM [ARGUMENT...]
set -euo pipefail

report=$(mktemp)
trap 'rm -f "$report"' EXIT
printf -v command '%q ' "$@"
status=0
script -qec "$command >$report 2>&1" /dev/null </dev/null >/dev/null || status=$?
cat "$report"
if [ "$status" -ne 0 ]; then
  echo "on_console.sh: the program ended with status $status"
  exit "$status"
fi
if ! grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$report"; then
  echo "on_console.sh: no test ran"
  exit 1
fi
