#!/usr/bin/env bash
# Builds addrsieve and runs it on the bundled samples/ folder.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target addrsieve >/dev/null
exec build/release/addrsieve samples/ "$@"
