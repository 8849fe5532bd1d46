#!/usr/bin/env bash
# Builds the program and the flight bench, then flies the simulated helicopter
# with the real program in real time (about 50 s): the program's own console
# beside the model's, ending with the figures and the plot's path.
# Extra arguments go to the demo (for example --scenario hover-gust).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tavrel-headless flightbench-demo flightbench
exec build/default/tools/flightbench/flightbench-demo "$@"
