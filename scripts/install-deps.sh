#!/usr/bin/env bash
# Installs the Debian packages that building and testing addrsieve need,
# skipping the ones already there. Pass extra package names to install those
# too (the benchmarks use: libbenchmark-dev hyperfine ripgrep).
set -euo pipefail

packages=(cmake make g++ libgtest-dev zlib1g-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
