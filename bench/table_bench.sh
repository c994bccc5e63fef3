#!/usr/bin/env bash
# The whole program on the field files that show its speed, each on two processors and on all
# of them, with the peak memory: 10^7 weighted CSV rows, 10^6 GeoJSON Point features, 10^6 CSV
# rows in 10^5 groups. The files are made once by the readers' benchmark into a folder kept
# between calls (they are 375 MB together), never stored in the repository.
#
#   bench/table_bench.sh [BUILD [DATA [OLD_BUILD]]]
#
# BUILD: the build folder (default build); DATA: where the files are made (default
# $TMPDIR/centroide-table); OLD_BUILD: a second build timed beside the first, pair by pair.
# With farm-bench on the PATH each figure is its median of 5 runs; without it, the median of 5
# runs timed here, with the peak from GNU time when it is installed.
set -euo pipefail

build=${1:-build}
data=${2:-${TMPDIR:-/tmp}/centroide-table}
old=${3:-}
program=$build/centroide
[[ -x $program ]] || { echo "table_bench: $program is missing: build it first (cmake --build $build)" >&2; exit 2; }
[[ -x $build/bench/reading_bench ]] || { echo "table_bench: $build/bench/reading_bench is missing (-DCENTROIDE_BENCH=ON)" >&2; exit 2; }
mkdir -p "$data"

make_file() {  # shape name
    [[ -s $data/$2 ]] && return
    # Written beside and renamed, so that a break leaves no half file to be timed next time.
    "$build/bench/reading_bench" --write "$1" "$data/$2.part"
    mv -f "$data/$2.part" "$data/$2"
}
make_file csv w7.csv
make_file geojson p6.geojson
make_file groups g6.csv

rows=(
    "10^7 weighted CSV rows|--report --input csv --weight w $data/w7.csv"
    "10^6 GeoJSON Point features|--report --input geojson --planar --weight w $data/p6.geojson"
    "10^6 rows in 10^5 groups|--report --input csv --weight w --group g --format csv $data/g6.csv"
)

last_cpu=$(($(nproc) - 1))
two_cpus="0,1"
[[ $last_cpu -ge 1 ]] || two_cpus="0"

median_here() {  # cpus command...: five runs, the median wall time and the largest peak
    local cpus=$1; shift
    local times=() peak=0
    for _ in 1 2 3 4 5; do
        local start end
        start=$(date +%s.%N)
        if command -v /usr/bin/time >/dev/null; then
            local kb
            kb=$( { /usr/bin/time -f %M taskset -c "$cpus" "$@" >/dev/null 2>/dev/null; } 2>&1 | tail -1)
            [[ $kb =~ ^[0-9]+$ ]] && ((kb > peak)) && peak=$kb
        else
            taskset -c "$cpus" "$@" >/dev/null 2>&1
        fi
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc)")
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
    printf '  wall %.3f s (median of 5)  peak %s\n' "$median" "$([[ $peak -gt 0 ]] && echo "$((peak / 1024)) MiB" || echo "?")"
}

echo "table_bench: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(date -u +%F)"
for row in "${rows[@]}"; do
    title=${row%%|*}
    read -r -a args <<<"${row#*|}"
    for cpus in "$two_cpus" "0-$last_cpu"; do
        echo "== $title, processors $cpus"
        if command -v farm-bench >/dev/null; then
            pin=()
            [[ $cpus == "0-$last_cpu" ]] || pin=(--pin "$cpus")
            vs=()
            [[ -n $old ]] && vs=(--vs "$old/centroide ${args[*]}")
            farm-bench -n 5 "${pin[@]}" "${vs[@]}" -- "$program" "${args[@]}" | grep -E 'wall|peak|ratio' || true
        else
            median_here "$cpus" "$program" "${args[@]}"
            [[ -n $old ]] && median_here "$cpus" "$old/centroide" "${args[@]}"
        fi
    done
done
