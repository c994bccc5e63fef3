#!/usr/bin/env bash
# The field files as scripts give them to the real program: standard CSV and GeoJSON with
# weights and groups, the standard input, more points than a point file holds, the picture,
# and the options' usage errors.
source "$(dirname "$0")/lib.sh"
cp "$examples"/field/* "$work"/
cd "$work"

status_of() { local status=0; "$@" >out 2>err || status=$?; echo "$status"; }

usage_errors() {
  [ "$(status_of "$binary" --help)" = 0 ] && grep -qE "^  --input " out && grep -qE "^  --weight " out
  awk 'length($0) > 80 { print "too wide: " $0; bad = 1 } END { exit bad }' out
  [ "$(status_of "$binary" --report --bogus x)" = 2 ]
  awk 'length($0) > 80 { print "too wide: " $0; bad = 1 } END { exit bad }' err
  [ "$(status_of "$binary" --report --x lon clienti.csv)" = 2 ] && grep -q -- "--x va con --input csv" err
  [ "$(status_of "$binary" --report --input xlsx clienti.csv)" = 2 ] && grep -q "xlsx" err
  [ "$(status_of "$binary" --report --input csv --delimiter : clienti.csv)" = 2 ] && grep -q "delimitatore" err
  printf 'x\ty\n1.5\t2\n' > tab.csv
  local tab
  for tab in tab "$(printf '\t')" '\t'; do
    [ "$(status_of "$binary" --report --input csv --delimiter "$tab" --format csv tab.csv)" = 0 ] && grep -q '^tab.csv,BI,,1,' out || { echo "--delimiter '$tab'"; cat err; return 1; }
  done
  [ "$(status_of "$binary" --report --input csv --decimal-comma --decimal-point clienti.csv)" = 2 ]
  [ "$(status_of "$binary" --report --input geojson --x 1 negozi.geojson)" = 2 ]
  printf 'x,y,w\n1,2,1.5\n3,4,1\n' > frazioni.csv
  [ "$(status_of "$binary" --report --input csv --weight w --step 0.1 frazioni.csv)" = 2 ]
  grep -q "il peso 1.5 non è intero" err || { cat err; return 1; }
  [ "$(status_of "$binary" --report --input csv --weight w frazioni.csv)" = 0 ]
  printf 'x;y;citt\xe0\n1;2;Cant\xf9\n' > windows.csv
  [ "$(status_of "$binary" --report --input csv --group 3 --encoding cp1252 windows.csv)" = 0 ] && grep -qx "gruppo              Cantù" out || { cat out err; return 1; }
  [ "$(status_of "$binary" --report --input csv --group 3 windows.csv)" = 0 ] && grep -q -- "--encoding cp1252" err || { cat err; return 1; }
  [ "$(status_of "$binary" --report --input csv --encoding koi8-r windows.csv)" = 2 ] && grep -q "codifica sconosciuta: koi8-r" err
  [ "$(status_of "$binary" --report --input geojson --encoding cp1252 negozi.geojson)" = 2 ] && grep -q "GeoJSON e' sempre UTF-8" err
}

csv_and_geojson() {
  [ "$(status_of "$binary" --report --input csv --x lon --y lat --weight clienti --group deposito clienti.csv)" = 0 ]
  grep -qx "gruppo              Milano" out && grep -qx "gruppo              Torino" out
  grep -qx "punti               3, peso totale 245" out || { cat out; return 1; }
  grep -q "clienti.csv: 1 punto di peso zero lasciato fuori" err
  grep -qx "distanze            geodesic WGS84" out || { cat out; return 1; }
  # --planar reads them in the plane, with the hint; the grid is refused on the Earth.
  [ "$(status_of "$binary" --report --input csv --x lon --y lat --planar clienti.csv)" = 0 ] && grep -qx "distanze            planar" out
  grep -q "clienti.csv: le coordinate sembrano longitudine e latitudine" err
  [ "$(status_of "$binary" --report --input csv --x lon --y lat --step 0.1 clienti.csv)" = 2 ] && grep -q -- "con --planar" err
  [ "$(status_of "$binary" --report --geo --planar clienti.csv)" = 2 ] && grep -q -- "--geo e --planar si escludono" err
  [ "$(status_of "$binary" --report --geo --input points clienti.csv)" = 2 ] && grep -q -- "--geo va con --input csv" err
  [ "$(status_of "$binary" --report --geo --x lon --y lat --weight clienti --format csv clienti.csv)" = 0 ] && grep -q ',geodesic WGS84,' out
  # A longitude and a latitude are X and Y by their names, in Italian too, also where the file
  # is found to be no point file and read as the CSV it is; --geo reads them so as well.
  printf 'nome,latitudine,longitudine\nA,45.46,9.19\nB,45.07,7.69\nC,44.41,8.93\n' > citta.csv
  [ "$(status_of "$binary" --report citta.csv)" = 0 ] && grep -qx "distanze            geodesic WGS84" out || { cat out err; return 1; }
  grep -q 'X e Y dalle colonne "longitudine" e "latitudine": come con --input csv' err
  [ "$(status_of "$binary" --report --geo --format csv citta.csv)" = 0 ] && grep -q '^citta.csv,BI,,3,.*,geodesic WGS84,' out || { cat out err; return 1; }
  [ "$(status_of "$binary" --report --planar citta.csv)" = 0 ] && grep -qx "distanze            planar" out
  [ "$(status_of "$binary" --report --input geojson --weight visite --format json negozi.geojson)" = 0 ]
  grep -q '"totalWeight": 725' out && grep -q '"points": 5' out || { cat out; return 1; }
  [ ! -s err ]
  [ "$(status_of "$binary" --report --input csv --x lon --y lat --format csv - < clienti.csv)" = 0 ]
  grep -q '^-,BI,,7,' out || { cat out; return 1; }
  printf 'x,y\n1,2\n3,n/a\n' > rotto.csv
  [ "$(status_of "$binary" --report --input csv rotto.csv)" = 1 ]
  grep -qx 'centroide: rotto.csv: riga 3, colonna 2 (y): la cella "n/a" non è un numero' err || { cat err; return 1; }
}

more_than_a_point_file() {
  awk 'BEGIN { print "x,y"; for (i = 0; i < 5000; i++) print i % 50 "," int(i / 50) }' > molti.csv
  [ "$(status_of "$binary" --report --input csv --step 0.1 --format csv molti.csv)" = 0 ]
  grep -q '^molti.csv,BI,0.1,5000,,24.5,49.5,' out || { cat out; return 1; }
}

# A field file on the standard input streams as the named file does: nothing is kept aside (a
# file-size limit far below the stream) and the memory stays under 64 bytes a point beyond the
# program's own (the memory limit is left out under the sanitizer, which reserves far more).
standard_input_streams() {
  local points=200000 limit="ulimit -f 1024;" format name
  sanitized_binary || limit="$limit ulimit -v $((16384 + 64 * points / 1024));"
  awk -v n=$points 'BEGIN { srand(7); print "x,y,w"; for (i = 0; i < n; i++) printf "%.3f,%.3f,%d\n", 1000 * rand(), 1000 * rand(), 1 + i % 20 }' > grande.csv
  awk -v n=$points 'BEGIN { srand(7); printf "{\"type\":\"FeatureCollection\",\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"EPSG:32632\"}},\"features\":[";
    for (i = 0; i < n; i++) printf "%s{\"type\":\"Feature\",\"properties\":{\"w\":%d},\"geometry\":{\"type\":\"Point\",\"coordinates\":[%.3f,%.3f]}}", i ? "," : "", 1 + i % 20, 1000 * rand(), 1000 * rand();
    print "]}" }' > grande.geojson
  for name in grande.csv grande.geojson; do
    format=${name#*.}
    [ "$(status_of "$binary" --report --input "$format" --weight w --format csv "$name")" = 0 ] && mv out named.out
    local status=0
    bash -c "$limit '$binary' --report --input $format --weight w --format csv - < $name" > out 2> err || status=$?
    [ "$status" = 0 ] && [ "$(sed "s/^-,/$name,/" out)" = "$(cat named.out)" ] || { echo "$name on stdin: $status"; cat err; return 1; }
  done
}

picture_of_groups() {
  [ "$(status_of "$binary" --report --input csv --x lon --y lat --weight clienti --group deposito --svg gruppi.svg clienti.csv)" = 0 ]
  grep -q 'id="group-1"' gruppi.svg && grep -q 'id="group-2"' gruppi.svg && ! grep -q 'id="group-3"' gruppi.svg
  grep -q '>Torino</text>' gruppi.svg
  if command -v xmllint >/dev/null; then xmllint --noout gruppi.svg; fi
  awk 'BEGIN { print "x,y,g"; for (i = 0; i < 11; i++) print i ",1,z" i }' > undici.csv
  # More groups than colours: the report is written, the picture refused with its reason.
  [ "$(status_of "$binary" --report --input csv --group g --format csv --svg undici.svg undici.csv)" = 1 ]
  grep -q "undici.svg: figura non scritta: --svg distingue al massimo 10 gruppi" err && [ ! -e undici.svg ]
  [ "$(wc -l < out)" = 12 ] || { cat out; return 1; }
  # One group: the file's name as the title, the columns on the axes, the contour lines.
  [ "$(status_of "$binary" --report --input csv --x lon --y lat --weight clienti --svg uno.svg clienti.csv)" = 0 ]
  grep -q '<title>centroide: clienti.csv</title>' uno.svg && grep -q '>lon</text>' uno.svg && grep -q '>lat</text>' uno.svg
  grep -q 'id="contours"' uno.svg || { cat uno.svg; return 1; }
  if command -v xmllint >/dev/null; then xmllint --noout uno.svg; fi
}

# A column number far beyond the cells costs no memory of its own: the first row says at once
# that it lacks the column (under the sanitizer, which reserves far more, without the limit).
a_far_column_costs_nothing() {
  local limit=""
  sanitized_binary || limit="ulimit -v 65536;"
  printf '1,2\n3,4\n' > due.csv
  local status=0
  bash -c "$limit '$binary' --report --input csv --no-header --x 999999999 due.csv" > out 2> err || status=$?
  [ "$status" = 1 ] && grep -q "riga 1: manca la colonna 999999999" err || { echo "status $status"; cat err; return 1; }
}

# Singles are made for the grid only: values beyond or below the single range are analysed in
# double without --step, and with it the cell a single cannot hold is named. Points in one place have a least sum of
# 0, over which the grid point's excess has no bound: null, an empty cell, words.
singles_for_the_grid_only() {
  printf 'x,y\n1e-310,1e-310\n2e-310,0\n0,3e-310\n' > minimi.csv
  printf 'x,y\n1e-300,1e-300\n1e300,1e300\n0,1\n' > estremi.csv
  local name
  for name in minimi.csv estremi.csv; do
    [ "$(status_of "$binary" --report --input csv "$name")" = 0 ] && grep -q "^ottimo continuo " out || { echo "$name"; cat out err; return 1; }
  done
  [ "$(status_of "$binary" --report --input csv --step 0.1 estremi.csv)" = 1 ]
  grep -qx "centroide: estremi.csv: riga 3, colonna 1 (x): la cella \"1e300\" è fuori dall'intervallo della precisione singola (la griglia)" err || { cat err; return 1; }
  printf 'x,y\n0.1,0.1\n0.1,0.1\n0.1,0.1\n' > uguali.csv
  [ "$(status_of "$binary" --report --input csv --step 0.1 --format json uguali.csv)" = 0 ] && grep -q '"gridExcess": null' out || { cat out err; return 1; }
  [ "$(status_of "$binary" --report --input csv --step 0.1 --format csv uguali.csv)" = 0 ]
  [ "$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "grid_excess") c = i } NR == 2 { print "[" $c "]" }' out)" = "[]" ] || { cat out; return 1; }
  [ "$(status_of "$binary" --report --input csv --step 0.1 uguali.csv)" = 0 ] && grep -q ", eccesso relativo non limitato$" out || { cat out; return 1; }
}

# A group costs under 200 bytes beyond its points: 200 000 groups of one point each are read,
# analysed and written within 16 MiB, 232 bytes a group (its point and its place in the shared
# columns among them) and nothing more (under the sanitizer, which reserves far more, without
# the limit).
# A file of many pieces is parsed on every processor, each reading thread allocating as it
# parses: within a limit of the address space as one thread keeps to it. Several runs, since
# the layout is randomised at each start and an allocator's arena of 64 MiB got its room only
# in some of them (about one run in ten failed so).
pieces_on_many_threads_within_a_limit() {
  local limit="" run
  sanitized_binary || limit="ulimit -v 120000;"
  awk -v n=1000000 'BEGIN { srand(12); print "x,y,w"; for (i = 0; i < n; i++) printf "%.3f,%.3f,%d\n", 1000 * rand(), 1000 * rand(), 1 + i % 9 }' > pezzi.csv
  "$binary" --report --input csv --weight w --format csv pezzi.csv > free.csv 2> err || { cat err; return 1; }
  for run in 1 2 3 4 5 6 7 8 9 10; do
    bash -c "$limit '$binary' --report --input csv --weight w --format csv pezzi.csv" > out 2> err || { echo "limited, run $run: $(cat err)"; return 1; }
    cmp -s out free.csv || { diff out free.csv | head -3; return 1; }
  done
}

# A GeoJSON file read at its offsets is held whole while its pieces are parsed on the threads:
# where the pieces' parsers and points do not fit beside it, the SAX reader reads the file again
# in the memory it always took, rather than refusing a file that fits.
geojson_on_many_threads_within_a_limit() {
  local limit="" run cpus="0-$(($(nproc) - 1))"
  sanitized_binary || limit="ulimit -v 100000;"
  awk -v n=400000 'BEGIN { srand(13); print "{\"type\":\"FeatureCollection\",\"features\":[";
    for (i = 0; i < n; i++) printf "%s{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[%.6f,%.6f]},\"properties\":{\"w\":%d,\"g\":%d}}\n", (i ? "," : ""), 100 * rand() - 50, 100 * rand() - 50, 1 + i % 9, i % 5000;
    print "]}" }' > pezzi.geojson
  "$binary" --report --input geojson --planar --weight w --group g --format csv pezzi.geojson > free.csv 2> err || { cat err; return 1; }
  for run in 1 2 3; do
    bash -c "$limit taskset -c $cpus '$binary' --report --input geojson --planar --weight w --group g --format csv pezzi.geojson" > out 2> err || { echo "limited, run $run: $(cat err)"; return 1; }
    cmp -s out free.csv || { diff out free.csv | head -3; return 1; }
  done
}

many_groups_cost_little() {
  local groups=200000 limit=""
  sanitized_binary || limit="ulimit -v $((16384 + 232 * groups / 1024));"
  awk -v n=$groups 'BEGIN { srand(11); print "x,y,w,g"; for (i = 0; i < n; i++) printf "%.3f,%.3f,%d,g%d\n", 1000 * rand(), 1000 * rand(), 1 + i % 9, i }' > gruppi.csv
  local status=0 format
  for format in csv json; do
    bash -c "$limit '$binary' --report --input csv --weight w --group g --format $format gruppi.csv" > out 2> err || status=$?
    [ "$status" = 0 ] || { echo "$format: status $status"; head -3 err; return 1; }
  done
  [ "$(grep -c '"group": "g' out)" = $groups ] && grep -q '"group": "g199999"' out || { tail -3 out; return 1; }
}

# Bytes that are no text, in a file's name and in its groups, reach no output raw: the
# progress line on a terminal sends no sequence of the name's (the title, the clearing of the
# screen), and the picture is well-formed XML.
texts_from_outside_escaped() {
  local name
  name=$(printf 'bad\033]0;TITLE\007\033[2J\n.csv')
  awk 'BEGIN { srand(5); print "x,y"; for (i = 0; i < 400; i++) printf "%.3f,%.3f\n", 1000 * rand(), 1000 * rand() }' > "$name"
  # Under script stderr is a terminal; the search takes far longer than the three seconds.
  timeout 30 script -qec "stty cols 200; timeout -s INT 3 taskset -c 0 '$binary' --report --input csv --step 0.001 bad*.csv > /dev/null" /dev/null > typescript || true
  grep -q "ricerca al" typescript || { echo "no progress line"; cat -v typescript | head; return 1; }
  grep -qF 'bad\x1B]0;TITLE\x07\x1B[2J\x0A.csv: ricerca al' typescript || { cat -v typescript | head; return 1; }
  if grep -qF "$(printf '\033]0;')" typescript || grep -qF "$(printf '\033[2J')" typescript; then
    echo "the name's sequences reached the terminal"; return 1
  fi
  printf 'x,y,g\n1,2,\001\n3,4,\037\n5,1,\177\n' > controlli.csv
  [ "$(status_of "$binary" --report --input csv --group g --svg controlli.svg controlli.csv)" = 0 ] || { cat err; return 1; }
  xmllint --noout controlli.svg && grep -qF '>\x1F</text>' controlli.svg
}

check "options and usage errors" usage_errors
check "CSV and GeoJSON, weights, groups, notes" csv_and_geojson
check "more points than a point file holds" more_than_a_point_file
check "the standard input streams as a named file" standard_input_streams
check "the picture of the groups" picture_of_groups
check "a far column costs no memory" a_far_column_costs_nothing
check "singles for the grid only, an unbounded excess" singles_for_the_grid_only
check "texts from outside escaped in every output" texts_from_outside_escaped
check "many groups cost little memory" many_groups_cost_little
check "pieces on many threads within a memory limit" pieces_on_many_threads_within_a_limit
check "a GeoJSON file on many threads within a memory limit" geojson_on_many_threads_within_a_limit
finish
