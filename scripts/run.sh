#!/usr/bin/env bash
# Builds centroide if needed and runs it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
# A folder of its own, every option set: whatever a test build left, this builds the program
# alone, and a newer compiler's warning never stops it.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DCENTROIDE_WERROR=OFF -DCENTROIDE_SANITIZE=OFF \
  -DCENTROIDE_TESTS=OFF -DCENTROIDE_BENCH=OFF -DCENTROIDE_FUZZ=OFF >/dev/null
cmake --build build-run --target centroide >/dev/null
exec ./build-run/centroide "$@"
