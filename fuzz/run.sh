#!/usr/bin/env bash
# Runs every fuzz target for a fixed time on a copy of its seed corpus.
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
status=0
for target in numeric lines analysis fielddata; do
  corpus=$(mktemp -d)
  cp "$here/corpus/$target"/* "$corpus"/
  echo "fuzz_$target: $seconds s"
  if ! "$build/fuzz/fuzz_$target" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz/$target-" >"$build/fuzz/$target.log" 2>&1; then
    echo "fuzz_$target found a failure:"
    tail -40 "$build/fuzz/$target.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units' "$build/fuzz/$target.log" || true
  fi
  rm -rf "$corpus"
done
[ "$status" -eq 0 ] && echo "4 passed, 0 failed" || echo "fuzzing failed"
exit "$status"
