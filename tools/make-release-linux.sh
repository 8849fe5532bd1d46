#!/usr/bin/env bash
# Builds the Linux release: tavrel (native, against the system's SDL2),
# README-LINUX.txt, the udev rule for /dev/uinput and the simulator's export
# script.
#   bash tools/make-release-linux.sh [--no-build]
# Result: build/release/tavrel-linux-x86_64.tar.gz
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ "${1:-}" != "--no-build" ]]; then
  cmake --preset default
  cmake --build --preset default --target tavrel
fi

exe=build/default/src/app/tavrel
[[ -f "$exe" ]] || { echo "missing $exe: build the default preset first" >&2; exit 1; }
[[ -f sim/Export.lua ]] || { echo "missing sim/Export.lua" >&2; exit 1; }

version=$(sed -n 's/^project(tavrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
folder="tavrel-${version:-0}-linux-x86_64"
archive="tavrel-linux-x86_64.tar.gz"
stage="build/release/$folder"
rm -rf "$stage" "build/release/$archive"
mkdir -p "$stage/Scripts/Tavrel"

strip -o "$stage/tavrel" "$exe"
cp tools/release/README-LINUX.txt tools/release/60-tavrel-uinput.rules "$stage/"
cp sim/Export.lua "$stage/Scripts/Tavrel/Export.lua"

# It must start on Debian 12 and Ubuntu 22.04: SDL2 and the C and C++
# runtimes only, at versions those systems have.
extra=$(readelf -d "$stage/tavrel" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
        grep -vE '^(libSDL2-2\.0\.so\.0|libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6)$' || true)
[[ -z "$extra" ]] || { echo "tavrel needs more libraries: $extra" >&2; exit 1; }
newest() { objdump -T "$stage/tavrel" | grep -o "$1[0-9.]*" | sed "s/^$1//" | sort -V | tail -1; }
glibc=$(newest GLIBC_)
glibcxx=$(newest GLIBCXX_)
[[ "$(printf '%s\n' "$glibc" 2.35 | sort -V | tail -1)" == 2.35 ]] ||
  { echo "tavrel needs glibc $glibc; Ubuntu 22.04 has 2.35" >&2; exit 1; }
[[ "$(printf '%s\n' "$glibcxx" 3.4.30 | sort -V | tail -1)" == 3.4.30 ]] ||
  { echo "tavrel needs libstdc++ $glibcxx; Ubuntu 22.04 has 3.4.30" >&2; exit 1; }

tar -C build/release --owner=0 --group=0 -czf "build/release/$archive" "$folder"
echo "$root/build/release/$archive"
