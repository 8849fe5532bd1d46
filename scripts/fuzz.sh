#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a fixed time.
#
#   scripts/fuzz.sh                      every target for 60 s (what scripts/test.sh runs)
#   scripts/fuzz.sh --time 3600          a long run: an hour each
#   scripts/fuzz.sh --time 600 settings_fuzz
#
# Each target starts from a scratch copy of its seed corpus, fuzz/corpus/<target>/
# (or the same without "_fuzz" at the end), in build/fuzz/runs/<target>/, where
# the inputs it finds stay; the committed corpus is never written.
# fuzz/<target>.dict is its dictionary, the lines of fuzz/<target>.options are
# extra libFuzzer flags. A crash, a hang or a leak fails the command and names
# the reproducer; build/fuzz/fuzz/<target> <reproducer> runs it again alone.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
targets=()
while (($#)); do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

scripts/install-deps.sh --fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

bin=build/fuzz/fuzz
if ((${#targets[@]} == 0)); then
  for exe in "$bin"/*; do
    if [[ -f "$exe" && -x "$exe" ]]; then targets+=("$(basename "$exe")"); fi
  done
fi
((${#targets[@]})) || { echo "no fuzz targets in $bin" >&2; exit 1; }

failed=()
for target in "${targets[@]}"; do
  run=build/fuzz/runs/$target
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts"
  for seeds in "fuzz/corpus/$target" "fuzz/corpus/${target%_fuzz}"; do
    if [[ -d "$seeds" ]]; then cp -R "$seeds/." "$run/corpus/"; break; fi
  done
  flags=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1 -artifact_prefix="$run/artifacts/")
  [[ -f fuzz/$target.dict ]] && flags+=(-dict="fuzz/$target.dict")
  if [[ -f fuzz/$target.options ]]; then
    while read -r line; do
      if [[ -n "$line" && "$line" != \#* ]]; then flags+=("$line"); fi
    done < "fuzz/$target.options"
  fi
  [[ " ${flags[*]} " == *" -max_len="* ]] || flags+=(-max_len=4096)

  echo "=== fuzz $target for ${seconds} s"
  status=0
  "$bin/$target" "${flags[@]}" "$run/corpus" >"$run/log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$run/log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\/[0-9a-zA-Z]*\).*/coverage \1, features \2, corpus \3/p' <<<"$last")
  echo "    ${execs:-?} runs, ${speed:-?} a second; ${cov:-no coverage line}"
  if ((status != 0)); then
    tail -n 40 "$run/log"
    for reproducer in "$run"/artifacts/*; do
      [[ -e "$reproducer" ]] && echo "REPRODUCER: $reproducer   (run it again: $bin/$target $reproducer)"
    done
    echo "=== fuzz $target FAILED (exit $status); the whole log is $run/log"
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "=== fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "=== fuzzing found nothing in: ${targets[*]}"
