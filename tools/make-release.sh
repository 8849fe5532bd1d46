#!/usr/bin/env bash
# Builds the Windows release zip: tavrel.exe and tavrel-review.exe (cross-built,
# self-contained), README-WINDOWS.txt and the simulator's export script.
#   bash tools/make-release.sh [--no-build]
# Result: build/release/tavrel-<version>-windows-x64.zip
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ "${1:-}" != "--no-build" ]]; then
  cmake --preset mingw
  cmake --build --preset mingw --target tavrel tavrel-review
fi

exe=build/mingw/src/app/tavrel.exe
review=build/mingw/tools/review/tavrel-review.exe
for f in "$exe" "$review"; do
  [[ -f "$f" ]] || { echo "missing $f: build the mingw preset first" >&2; exit 1; }
done
[[ -f sim/Export.lua ]] || { echo "missing sim/Export.lua" >&2; exit 1; }

version=$(sed -n 's/^project(tavrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="tavrel-${version:-0}-windows-x64"
stage="build/release/$name"
rm -rf "$stage" "build/release/$name.zip"
mkdir -p "$stage/Scripts/Tavrel"

x86_64-w64-mingw32-strip -o "$stage/tavrel.exe" "$exe"
x86_64-w64-mingw32-strip -o "$stage/tavrel-review.exe" "$review"
# Notepad and the simulator's Lua both read CR LF.
sed 's/\r$//; s/$/\r/' tools/release/README-WINDOWS.txt > "$stage/README-WINDOWS.txt"
sed 's/\r$//; s/$/\r/' sim/Export.lua > "$stage/Scripts/Tavrel/Export.lua"

# Nothing but libraries that Windows always takes from its own folder may be
# imported: any other is looked for beside the program first, before main.
if command -v x86_64-w64-mingw32-objdump > /dev/null; then
  for program in tavrel.exe tavrel-review.exe; do
    extra=$(x86_64-w64-mingw32-objdump -p "$stage/$program" | sed -n 's/^\s*DLL Name: //p' |
            grep -viE '^(kernel32|user32|advapi32|ws2_32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$' || true)
    [[ -z "$extra" ]] || { echo "$program needs non-system DLLs: $extra" >&2; exit 1; }
  done
fi

cd build/release
if command -v zip > /dev/null; then
  zip -q -r -X "$name.zip" "$name"
else
  python3 -m zipfile -c "$name.zip" "$name"
fi
echo "$root/build/release/$name.zip"
