#!/bin/bash
# The search starts as many workers as the process has processors: under an affinity mask of
# two, the report runs on two threads, the calling one and one worker. And a break during the
# search ends the report at once (143 for SIGTERM), on two processors as on one.
set -euo pipefail
binary=$(realpath "$1")
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
command -v taskset >/dev/null || { echo "taskset is missing"; exit 1; }

# 999 scattered points over 1000 x 1000 at step 0.001: a search of many seconds.
awk 'BEGIN { srand(3); printf "num , X , Y\r\n"; for (i = 1; i <= 999; i++) printf "%d , %.3f , %.3f\r\n", i, 1000 * rand(), 1000 * rand() }' \
  > "$work/scattered.csv"

cpus=$(taskset -pc $$ | sed 's/.*: //')
first_two=$(python3 -c "
import sys
cpus = []
for part in sys.argv[1].split(','):
    a, _, b = part.partition('-')
    cpus += range(int(a), int(b or a) + 1)
print(','.join(map(str, cpus[:2])))" "$cpus")
[ "$(tr ',' '\n' <<<"$first_two" | wc -l)" -eq 2 ] || { echo "SKIP: one processor only"; exit 0; }

taskset -c "$first_two" "$binary" --report --step 0.001 "$work/scattered.csv" >/dev/null 2>&1 &
pid=$!
most=0
for _ in $(seq 1 30); do
  sleep 0.1
  threads=$(ls "/proc/$pid/task" 2>/dev/null | wc -l)
  [ "$threads" -gt "$most" ] && most=$threads
done
kill -TERM "$pid"
wait "$pid" || true
pid=
failed=0
if [ "$most" -eq 2 ]; then
  echo "PASS: two processors, two threads"
else
  echo "FAIL: two processors, $most threads"
  failed=1
fi

# SIGTERM one second into the search: the status, and an end well within half a second (the
# bound here is generous: the machine may be busy).
for cpus in "$first_two" "${first_two%%,*}"; do
  taskset -c "$cpus" "$binary" --report --step 0.001 "$work/scattered.csv" >/dev/null 2>&1 &
  pid=$!
  sleep 1
  start=$(date +%s%N)
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  pid=
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ "$status" -eq 143 ] && [ "$took" -lt 1000 ]; then
    echo "PASS: SIGTERM on cpus $cpus ended the report in $took ms"
  else
    echo "FAIL: SIGTERM on cpus $cpus: status $status after $took ms"
    failed=1
  fi
done
exit "$failed"
