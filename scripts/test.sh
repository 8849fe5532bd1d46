#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, AddressSanitizer +
# UndefinedBehaviorSanitizer, ThreadSanitizer, the Windows build under Wine, and
# every fuzz target for a minute (scripts/fuzz.sh --time SECONDS runs them longer).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --windows --fuzz

jobs=$(nproc)
for preset in default asan tsan; do
  echo "=== ${preset} build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset} tests"
  ctest --preset "${preset}" -j "${jobs}"
done

if [[ -f cmake/mingw-w64-x86_64.cmake ]]; then
  echo "=== Windows build (MinGW-w64), tests under Wine"
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw -j "${jobs}"
  ctest --preset mingw -j "${jobs}"
fi
echo "=== fuzzing, 60 s a target"
scripts/fuzz.sh --time 60
echo "=== all tests passed"
