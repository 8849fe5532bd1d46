#!/usr/bin/env bash
# Builds the program on its scriptable backend and starts it: it waits for
# telemetry on 127.0.0.1:28777 and prints its status line about once a second.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tavrel-headless
exec build/default/src/app/tavrel-headless
