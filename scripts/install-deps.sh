#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (as root).
# Usage: scripts/install-deps.sh [--windows]
set -euo pipefail

packages=(build-essential cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev
          nlohmann-json3-dev python3 lua5.1 lua-socket)
if [[ "${1:-}" == "--windows" ]]; then
  packages+=(g++-mingw-w64-x86-64 wine64 zip)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
