#!/usr/bin/env bash
# Builds the Windows release zip: tavrel.exe and tavrel-review.exe (cross-built,
# self-contained), README-WINDOWS.txt, CHANGELOG.md, the licence and the
# simulator's export script, all in one folder, with a SHA-256 checksum file
# beside the zip.
#   bash tools/make-release.sh [--no-build] [--exe FILE] [--review FILE] [--out DIR]
#     --no-build     take the programs already built (by default the mingw preset's)
#     --exe FILE     take this tavrel.exe instead of build/mingw/src/app/tavrel.exe
#     --review FILE  take this tavrel-review.exe instead of build/mingw/tools/review/tavrel-review.exe
#     --out DIR   put the zip and its checksum in DIR (default build/release)
# Result: DIR/tavrel-<version>-windows-x64.zip and DIR/tavrel-<version>-windows-x64.zip.sha256
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=1
exe=build/mingw/src/app/tavrel.exe
review=build/mingw/tools/review/tavrel-review.exe
out=build/release
while (($#)); do
  case "$1" in
    --no-build) build=0 ;;
    --exe) exe=${2:?--exe needs a file}; build=0; shift ;;
    --review) review=${2:?--review needs a file}; build=0; shift ;;
    --out) out=${2:?--out needs a folder}; shift ;;
    *) echo "unknown option: $1 (see the top of $0)" >&2; exit 2 ;;
  esac
  shift
done

if ((build)); then
  cmake --preset mingw
  cmake --build --preset mingw --target tavrel tavrel-review
fi

for f in "$exe" "$review"; do
  [[ -f "$f" ]] || { echo "missing $f: build the mingw preset first" >&2; exit 1; }
done
for f in sim/Export.lua tools/release/README-WINDOWS.txt CHANGELOG.md LICENSE; do
  [[ -f "$f" ]] || { echo "missing $f" >&2; exit 1; }
done

version=$(sed -n 's/^project(tavrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n "$version" ]] || { echo "no version in project() of CMakeLists.txt" >&2; exit 1; }
name="tavrel-${version}-windows-x64"
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip" "$out/$name.zip.sha256"
mkdir -p "$stage/Scripts/Tavrel"

x86_64-w64-mingw32-strip -o "$stage/tavrel.exe" "$exe"
x86_64-w64-mingw32-strip -o "$stage/tavrel-review.exe" "$review"
# Notepad and the simulator's Lua both read CR LF.
crlf() { sed 's/\r$//; s/$/\r/' "$1" > "$2"; }
crlf tools/release/README-WINDOWS.txt "$stage/README-WINDOWS.txt"
crlf CHANGELOG.md "$stage/CHANGELOG.md"
crlf LICENSE "$stage/LICENSE.txt"
crlf sim/Export.lua "$stage/Scripts/Tavrel/Export.lua"

# Nothing but libraries that Windows always takes from its own folder may be
# imported: any other is looked for beside the program first, before main.
if command -v x86_64-w64-mingw32-objdump > /dev/null; then
  for program in tavrel.exe tavrel-review.exe; do
    extra=$(x86_64-w64-mingw32-objdump -p "$stage/$program" | sed -n 's/^\s*DLL Name: //p' |
            grep -viE '^(kernel32|user32|advapi32|ws2_32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$' || true)
    [[ -z "$extra" ]] || { echo "$program needs non-system DLLs: $extra" >&2; exit 1; }
  done
fi

# One folder in the zip, so that unpacking it anywhere makes one folder.
cd "$out"
if command -v zip > /dev/null; then
  zip -q -r -X "$name.zip" "$name"
else
  python3 -m zipfile -c "$name.zip" "$name"
fi
sha256sum "$name.zip" > "$name.zip.sha256"
echo "$out/$name.zip"
echo "$out/$name.zip.sha256"
