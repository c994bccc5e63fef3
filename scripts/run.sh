#!/usr/bin/env bash
# Builds centroide if needed and runs it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCENTROIDE_TESTS=OFF -DCENTROIDE_BENCH=OFF >/dev/null
cmake --build build --target centroide >/dev/null
exec ./build/centroide "$@"
