#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (as root).
# Usage: scripts/install-deps.sh [--windows] [--fuzz]
#   --windows  MinGW-w64 (with windres for the version resource), Wine and zip, for the Windows build
#   --fuzz     clang with libFuzzer and the sanitizer runtimes, for scripts/fuzz.sh
set -euo pipefail

# zlib writes and reads the flight log; rsvg-convert renders tavrel-review's picture in a test.
packages=(build-essential cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev
          nlohmann-json3-dev python3 lua5.1 lua-socket faketime libsdl2-dev zlib1g-dev librsvg2-bin)
for option in "$@"; do
  case "$option" in
    --windows) packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 zip) ;;
    # llvm-14 brings llvm-symbolizer, which names the functions in a crash's stack.
    --fuzz) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
    *) echo "unknown option: $option" >&2; exit 2 ;;
  esac
done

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
