#!/usr/bin/env bash
# The whole program on the field files that show its speed, each on two processors and on all
# of them, with the peak memory: 10^7 weighted CSV rows, 10^6 GeoJSON Point features, 10^6 CSV
# rows in 10^5 groups. The files are made once by the readers' benchmark into a folder kept
# between calls (they are 375 MB together), never stored in the repository.
#
#   bench/table_bench.sh [BUILD [DATA [OLD_BUILD [RUNS]]]]
#
# BUILD: the build folder (default build); DATA: where the files are made (default
# $TMPDIR/centroide-table); OLD_BUILD: a second build timed beside the first, run for run in
# turn, so that a machine whose speed drifts moves both alike; RUNS: runs of each (default 5)
# after one that is not counted. Each figure is the median of the runs, wall time and peak
# resident memory from GNU time (Debian's `time` package).
set -euo pipefail

build=${1:-build}
data=${2:-${TMPDIR:-/tmp}/centroide-table}
old=${3:-}
runs=${4:-5}
program=$build/centroide
[[ -x $program ]] || { echo "table_bench: $program is missing: build it first (cmake --build $build)" >&2; exit 2; }
[[ -x $build/bench/reading_bench ]] || { echo "table_bench: $build/bench/reading_bench is missing (-DCENTROIDE_BENCH=ON)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "table_bench: GNU time is missing: apt-get install time" >&2; exit 2; }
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

figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
one_run() {  # cpus command...: "WALL PEAK_KIB" of one run, its output thrown away
    local cpus=$1; shift
    # GNU time gives the wall time in hundredths: the shell's clock gives microseconds.
    local start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$figures" taskset -c "$cpus" "$@" >/dev/null 2>&1 || true
    local end=$EPOCHREALTIME
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}') $(tail -1 "$figures")"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

last_cpu=$(($(nproc) - 1))
two_cpus="0,1"
[[ $last_cpu -ge 1 ]] || two_cpus="0"

echo "table_bench: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(date -u '+%F %H:%M') UTC, load $(cut -d' ' -f1 /proc/loadavg)"
for row in "${rows[@]}"; do
    title=${row%%|*}
    read -r -a args <<<"${row#*|}"
    for cpus in "$two_cpus" "0-$last_cpu"; do
        new_wall=() new_peak=() old_wall=() old_peak=() ratio=()
        one_run "$cpus" "$program" "${args[@]}" >/dev/null
        for _ in $(seq "$runs"); do
            read -r wall peak < <(one_run "$cpus" "$program" "${args[@]}")
            new_wall+=("$wall") new_peak+=("$peak")
            if [[ -n $old ]]; then
                read -r owall opeak < <(one_run "$cpus" "$old/centroide" "${args[@]}")
                old_wall+=("$owall") old_peak+=("$opeak")
                ratio+=("$(awk -v a="$wall" -v b="$owall" 'BEGIN {print (b > 0) ? a / b : 0}')")
            fi
        done
        line=$(printf '%-28s processors %-5s  wall %6.3f s  peak %4d MiB' "$title" "$cpus" \
            "$(printf '%s\n' "${new_wall[@]}" | median)" "$(($(printf '%s\n' "${new_peak[@]}" | median | cut -d. -f1) / 1024))")
        if [[ -n $old ]]; then
            line+=$(printf '  | old: wall %6.3f s  peak %4d MiB  ratio %.2f' "$(printf '%s\n' "${old_wall[@]}" | median)" \
                "$(($(printf '%s\n' "${old_peak[@]}" | median | cut -d. -f1) / 1024))" "$(printf '%s\n' "${ratio[@]}" | median)")
        fi
        echo "$line"
    done
done
