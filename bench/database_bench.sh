#!/usr/bin/env bash
# The whole program beside the spatial database's own geometric median (PostGIS's
# ST_GeometricMedian) on the same weighted points. The function's argument is collected
# beforehand into one MultiPoint kept in a table, so that neither the loading nor the
# collecting is timed: the statement calling it over the table is timed, and the call alone on
# the MultiPoint already fetched into memory; then the program's whole run on the CSV file the
# table was loaded from. Both with weights (the points' M values, which the function takes as
# weights) and without. It prints the medians of the runs and their ratios, and the two median
# points, with the sum of distances at the database's point beside the program's bracket of
# the minimum.
#
#   bench/database_bench.sh CENTROIDE [POINTS [RUNS]]
#
# CENTROIDE: the program; POINTS: how many points (default 1000000); RUNS: timed runs of each
# after one untimed (default 7). CPUS=0,1 pins the database server and the program to those
# processors; READING_BENCH names the readers' benchmark that writes the points (default: the
# one in the program's build folder; without it, a fixed-seed python3 generator of the same
# shape). PG_BIN: PostgreSQL's programs (default /usr/lib/postgresql/15/bin).
#
# The database is a throw-away cluster in a temporary folder, reached by a unix socket in that
# folder and no TCP port, run by the calling user (or, for root, by `postgres` or `nobody`,
# since PostgreSQL refuses to run as root); it is stopped and the folder removed on every exit.
# A benchmark, not a test: nothing runs it but a person, and without PostgreSQL it measures
# nothing.
set -euo pipefail

usage() { echo "usage: bench/database_bench.sh CENTROIDE [POINTS [RUNS]]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 3 ]] || usage
program=$(readlink -f "$1")
points=${2:-1000000}
runs=${3:-7}
[[ -x $program ]] || { echo "database_bench: $1 is not an executable program" >&2; exit 2; }
[[ $points =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] || usage

pg_bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
pg_major=$(basename "$(dirname "$pg_bin")")
postgis_control=/usr/share/postgresql/$pg_major/extension/postgis.control
for needed in "$pg_bin/initdb" "$pg_bin/pg_ctl" "$pg_bin/psql" "$postgis_control"; do
    if [[ ! -e $needed ]]; then
        echo "database_bench: $needed is missing; nothing measured. To measure, install PostgreSQL and PostGIS:"
        echo "    apt-get install -y postgresql-15 postgresql-15-postgis-3"
        exit 0
    fi
done

pin=()
[[ -n ${CPUS:-} ]] && pin=(taskset -c "$CPUS")

# PostgreSQL will not run as root: the server then runs as an unprivileged user owning the folder.
as_owner=()
if [[ $EUID -eq 0 ]]; then
    owner=nobody
    id postgres >/dev/null 2>&1 && owner=postgres
    as_owner=(runuser -u "$owner" --)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/database_bench.XXXXXX")
server_started=0
cleanup() {
    local status=$?
    if [[ $server_started -eq 1 && -f $work/data/postmaster.pid ]]; then
        "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 ||
            kill "$(head -1 "$work/data/postmaster.pid")" 2>/dev/null || true
    fi
    if [[ $status -ne 0 && -f $work/server.log ]]; then
        echo "database_bench: failed; the server's last lines:" >&2
        tail -n 15 "$work/server.log" >&2 || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
[[ ${#as_owner[@]} -eq 0 ]] || chown "$owner" "$work"
cd "$work"

# The points: the readers' benchmark's weighted CSV (six decimals over a square of 1000, whole
# weights 1 to 9, its fixed seed), so that these are the points the reading figures use.
file=$work/points.csv
reading_bench=${READING_BENCH:-$(dirname "$program")/bench/reading_bench}
if [[ -x $reading_bench ]]; then
    generator="reading_bench --write csv"
    "$reading_bench" --write csv "$file" "$points"
else
    generator="python3, seed 3"
    python3 - "$points" "$file" <<'EOF'
import random, sys
count, path = int(sys.argv[1]), sys.argv[2]
draw = random.Random(3)
with open(path, "w") as out:
    out.write("x,y,w\n")
    for _ in range(count):
        out.write("%.6f,%.6f,%d\n" % (draw.uniform(0, 1000), draw.uniform(0, 1000), draw.randint(1, 9)))
EOF
fi
chmod a+r "$file"

"${as_owner[@]}" "$pg_bin/initdb" -D "$work/data" -U bench --auth=trust --no-sync -E UTF8 --locale=C >"$work/initdb.log" 2>&1 ||
    { cat "$work/initdb.log" >&2; exit 1; }
[[ ${#as_owner[@]} -eq 0 ]] || { touch "$work/server.log"; chown "$owner" "$work/server.log"; }
# No TCP port at all; no durability, since the cluster lives for one run; no JIT, whose
# compiling would be timed with the function on a big statement.
server_started=1
"${pin[@]}" "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
    -o "-c listen_addresses='' -c unix_socket_directories='$work' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c jit=off" \
    start >/dev/null

psql=("${pin[@]}" "$pg_bin/psql" -X -q -At -v ON_ERROR_STOP=1 -h "$work" -U bench -d postgres)

# The MultiPoints are kept out of line and uncompressed, so that each timed call reads its
# argument as a copy of bytes, not through a decompression the function itself would not do.
"${psql[@]}" <<EOF
CREATE EXTENSION postgis;
CREATE TABLE points (x float8, y float8, w float8);
\copy points FROM '$file' WITH (FORMAT csv, HEADER true)
CREATE TABLE collected (name text PRIMARY KEY, g geometry);
ALTER TABLE collected ALTER COLUMN g SET STORAGE EXTERNAL;
INSERT INTO collected SELECT 'plain', ST_Collect(ST_MakePoint(x, y)) FROM points;
INSERT INTO collected SELECT 'weighted', ST_Collect(ST_MakePointM(x, y, w)) FROM points;
VACUUM ANALYZE collected;
VACUUM ANALYZE points;
-- The function alone: its argument fetched from the table once, into memory, then each call
-- timed by itself, the first left out.
CREATE FUNCTION median_ms(variant text, runs int) RETURNS SETOF float8 LANGUAGE plpgsql AS \$\$
DECLARE
    value geometry;
    started timestamptz;
    median geometry;
BEGIN
    SELECT g INTO value FROM collected WHERE name = variant;
    FOR i IN 0..runs LOOP
        started := clock_timestamp();
        median := ST_GeometricMedian(value);
        IF i > 0 THEN
            RETURN NEXT extract(epoch FROM clock_timestamp() - started) * 1000;
        END IF;
    END LOOP;
END \$\$;
-- How many of Weiszfeld's steps the defaults take: the fewest allowed that end without the
-- error the function raises, when asked to, for a run that did not converge.
CREATE FUNCTION median_steps(variant text) RETURNS int LANGUAGE plpgsql AS \$\$
DECLARE
    value geometry;
    median geometry;
BEGIN
    SELECT g INTO value FROM collected WHERE name = variant;
    FOR steps IN 1..10000 LOOP
        BEGIN
            median := ST_GeometricMedian(value, NULL, steps, true);
            RETURN steps;
        EXCEPTION WHEN OTHERS THEN
            NULL;
        END;
    END LOOP;
    RETURN NULL;
END \$\$;
EOF

versions=$("${psql[@]}" -c "SELECT split_part(version(), ' ', 2) || ', PostGIS ' || postgis_lib_version()")
# The function's own default tolerance: 1e-6 of the smaller side of the points' box, at least
# 1e-8. It bounds the decrease of the sum of distances from one step to the next, not a distance.
tolerance=$("${psql[@]}" -c "SELECT greatest(1e-8, 1e-6 * least(ST_XMax(g) - ST_XMin(g), ST_YMax(g) - ST_YMin(g))) FROM collected WHERE name = 'plain'")
count=$("${psql[@]}" -c "SELECT ST_NumGeometries(g) FROM collected WHERE name = 'weighted'")
[[ $count -eq $points ]] || { echo "database_bench: the table holds $count points, not $points" >&2; exit 1; }

spread() {  # numbers, one a line: their median, least and largest
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'
}
cell() { awk -v m="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.1f (%.0f-%.0f)", m, a, b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# One session for every run of a statement, so that loading PostGIS's library is paid once,
# in the untimed first run; the figure is the executor's own time for the statement, which
# fetches the MultiPoint from the table and calls the function.
statement_ms() {  # SQL: the spread of RUNS executions, in ms
    local statement="EXPLAIN (ANALYZE, TIMING OFF, COSTS OFF) $1;"
    local script=""
    for ((i = 0; i <= runs; ++i)); do script+="$statement"$'\n'; done
    "${psql[@]}" <<<"$script" | awk '/^Execution Time:/ { print $3 }' | tail -n +2 | spread
}

program_ms() {  # arguments of the program: the spread of RUNS whole runs, in ms
    local times=()
    "${pin[@]}" "$program" "$@" >/dev/null
    for ((i = 0; i < runs; ++i)); do
        local start=$EPOCHREALTIME
        "${pin[@]}" "$program" "$@" >/dev/null
        local end=$EPOCHREALTIME
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) * 1000 }')")
    done
    printf '%s\n' "${times[@]}" | spread
}

program_args_for() {  # variant: the program's arguments for it, in program_args
    if [[ $1 == weighted ]]; then
        program_args=(--report --input csv --weight w "$file")
    else
        program_args=(--report --input csv "$file")
    fi
}

echo "database_bench: $points points ($generator), $(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), processors ${CPUS:-not pinned}, $(date -u '+%F %H:%M UTC')"
echo "database: PostgreSQL $versions; ST_GeometricMedian's defaults: tolerance $tolerance (on the sum's decrease"
echo "    from one step to the next), at most 10000 steps, no error if not converged; here it stopped after"
echo "    $("${psql[@]}" -c "SELECT median_steps('weighted')") steps (weighted) and $("${psql[@]}" -c "SELECT median_steps('plain')") (plain)"
echo "program: $program"
echo
echo "milliseconds, the median of $runs runs (least-largest)"
printf '%-9s %-20s %-20s %-20s %9s %9s\n' "" "statement" "function" "program" "prog/stmt" "prog/fn"
for variant in weighted plain; do
    read -r query_ms query_low query_high <<<"$(statement_ms "SELECT ST_GeometricMedian(g) FROM collected WHERE name = '$variant'")"
    read -r fn_ms fn_low fn_high <<<"$("${psql[@]}" -c "SELECT * FROM median_ms('$variant', $runs)" | spread)"
    program_args_for "$variant"
    read -r ours_ms ours_low ours_high <<<"$(program_ms "${program_args[@]}")"
    printf '%-9s %-20s %-20s %-20s %9s %9s\n' "$variant" "$(cell "$query_ms" "$query_low" "$query_high")" \
        "$(cell "$fn_ms" "$fn_low" "$fn_high")" "$(cell "$ours_ms" "$ours_low" "$ours_high")" \
        "$(ratio "$ours_ms" "$query_ms")" "$(ratio "$ours_ms" "$fn_ms")"
done
echo "(statement: EXPLAIN ANALYZE of SELECT ST_GeometricMedian(g) over the table; function: the call"
echo " alone on the MultiPoint already fetched into memory; program: the whole process)"

echo
echo "median points (sum of distances: at the database's point; the program's bracket of the minimum)"
for variant in weighted plain; do
    weight=1
    [[ $variant == weighted ]] && weight=w
    database=$("${psql[@]}" -F ' ' -c "SELECT ST_X(m), ST_Y(m) FROM (SELECT ST_GeometricMedian(g) AS m FROM collected WHERE name = '$variant') AS median")
    read -r dx dy <<<"$database"
    database_sum=$("${psql[@]}" -c "SELECT sum($weight * sqrt((x - $dx) ^ 2 + (y - $dy) ^ 2)) FROM points")
    program_args_for "$variant"
    report=$("${pin[@]}" "$program" "${program_args[@]}")
    read -r ox oy <<<"$(awk '/^ottimo continuo/ { print $3, $4 }' <<<"$report")"
    read -r low high <<<"$(awk '/^somma minima tra/ { print $4, $6 }' <<<"$report")"
    [[ -n $ox && -n $low ]] || { echo "database_bench: no optimum in the program's report:" >&2; echo "$report" >&2; exit 1; }
    awk -v v="$variant" -v dx="$dx" -v dy="$dy" -v ds="$database_sum" -v ox="$ox" -v oy="$oy" -v lo="$low" -v hi="$high" 'BEGIN {
        printf "%-9s database %.12f %.12f  sum %.15g\n", v, dx, dy, ds
        printf "%-9s program  %.12f %.12f  sum between %.15g and %.15g\n", "", ox, oy, lo, hi
        printf "%-9s apart    %.3g; the database'"'"'s sum above the program'"'"'s upper bound by %.3g (%.2g of it)\n", "", sqrt((dx - ox) ^ 2 + (dy - oy) ^ 2), ds - hi, (ds - hi) / hi
    }'
done
