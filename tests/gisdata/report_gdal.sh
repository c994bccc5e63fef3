#!/bin/bash
# The report on a GeoPackage that ogr2ogr made from a CSV: the same rows as the CSV read by the
# program's own reader, the notes on the system and the null group, the layer of the centres
# read back by GDAL, and the refusals.
set -u
program=$1
build=${2:-}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

printf 'id,x,y,zona,clienti\n1,500123.25,5034567.5,nord,12\n2,501877.125,5036001.75,nord,3\n3,499001.5,5031002.25,sud,7\n4,502345.75,5029876.125,sud,1\n5,500500.5,5030500.5,sud,20\n6,503210.375,5035550.625,nord,5\n' > negozi.csv
printf 'id,x,y,zona,clienti\n7,501000,5032000,,4\n' > senza_zona.csv
open=(-oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y -oo AUTODETECT_TYPE=YES -oo EMPTY_STRING_AS_NULL=YES)
ogr2ogr -f GPKG negozi.gpkg negozi.csv "${open[@]}" -a_srs EPSG:32632 -nln negozi || exit 1
ogr2ogr -update -append negozi.gpkg senza_zona.csv "${open[@]}" -a_srs EPSG:32632 -nln negozi || exit 1

"$program" --report --format csv --weight clienti --group zona --output centri.shp negozi.gpkg > layer.csv 2> layer.err
status=$?
[ $status -eq 0 ] || fail "status $status: $(cat layer.err)"
"$program" --report --format csv --weight clienti --group zona negozi.csv > table.csv 2> /dev/null
# Bit for bit the CSV's results: every cell but the file's name.
diff <(cut -d, -f2- layer.csv) <(cut -d, -f2- table.csv) > /dev/null || fail "the layer's rows differ from the CSV's: $(diff <(cut -d, -f2- layer.csv) <(cut -d, -f2- table.csv))"
grep -qx 'centroide: negozi.gpkg: sistema di coordinate EPSG:32632: distanze nel piano, in metri' layer.err || fail "no note on the system: $(cat layer.err)"
grep -qx 'centroide: negozi.gpkg: 1 elemento con il gruppo "zona" nullo lasciato fuori' layer.err || fail "no note on the null group: $(cat layer.err)"

# The layer: one point a group, the optimum as its geometry, the figures as the report's.
ogr2ogr -f CSV centri.csv centri.shp -lco GEOMETRY=AS_XY || fail "the written layer does not open"
header=$(head -1 centri.csv)
[ "$header" = "X,Y,group,points,total_wt,centroid_x,centroid_y,centroid_z,optimum_x,optimum_y,optimum_z,sum_lower,sum_upper,radius,segment,distances,crs,unit" ] || fail "columns: $header"
ls centri.* | sort | tr '\n' ' ' | grep -qx 'centri.cpg centri.csv centri.dbf centri.prj centri.shp centri.shx ' || fail "files: $(ls)"
ls -A | grep -q '\.tmp' && fail "a temporary file is left: $(ls -A)"
python3 - layer.csv centri.csv <<'PY' || fail "the layer's figures are not the report's"
import csv, sys
report = {r["group"]: r for r in csv.DictReader(open(sys.argv[1]))}
layer = {r["group"]: r for r in csv.DictReader(open(sys.argv[2]))}
assert set(report) == set(layer) == {"nord", "sud"}, (report.keys(), layer.keys())
for g, r in report.items():
    l = layer[g]
    assert int(l["points"]) == int(r["points"])
    for mine, theirs in [("total_wt", "total_weight"), ("centroid_x", "centroid_x"), ("centroid_y", "centroid_y"),
                         ("optimum_x", "optimum_x"), ("optimum_y", "optimum_y"), ("sum_lower", "optimum_lower"),
                         ("sum_upper", "optimum_upper"), ("X", "optimum_x"), ("Y", "optimum_y")]:
        a, b = float(l[mine]), float(r[theirs])
        assert abs(a - b) <= 1e-9 * max(1.0, abs(b)), (g, mine, a, b)
    assert l["distances"] == "planar" and l["crs"] == "EPSG:32632" and l["unit"] == "metri", l
PY

# A field file's centres as a layer too: planar coordinates get no system, longitude and
# latitude WGS84's.
"$program" --report --format csv --input csv --weight clienti --group zona --output centri_csv.gpkg negozi.csv > /dev/null 2> csv.err ||
  fail "--output of a CSV: $(cat csv.err)"
ogr2ogr -f CSV centri_csv.csv centri_csv.gpkg -lco GEOMETRY=AS_XY || fail "the CSV's layer does not open"
[ "$(cut -d, -f3-4 centri_csv.csv | tr '\n' ' ')" = 'group,points nord,"3" sud,"3" ' ] || fail "the CSV's layer: $(cat centri_csv.csv)"
printf 'nome,lat,lon\nA,45.46,9.19\nB,45.07,7.69\nC,44.41,8.93\n' > citta.csv
"$program" --report --output citta.geojson citta.csv > /dev/null 2> citta.err || fail "--output of longitude and latitude: $(cat citta.err)"
grep -q 'geodesic WGS84' citta.geojson && grep -q '"crs": "EPSG:4326"' citta.geojson || fail "the Earth's layer: $(cat citta.geojson)"

# Refusals: a layer that is not there (the file fails), a geometry that is no kind (usage).
"$program" --report --layer laghi negozi.gpkg > /dev/null 2> missing.err
status=$?
[ $status -eq 2 ] || fail "--layer laghi: status $status"
grep -q 'non c.. lo strato "laghi"; gli strati sono "negozi"' missing.err || fail "--layer laghi: $(cat missing.err)"
"$program" --report --geometry lines negozi.gpkg > /dev/null 2> geometry.err
[ $? -eq 2 ] || fail "--geometry lines is no usage error"
grep -q -- '--geometry: valore non ammesso: lines (points)' geometry.err || fail "--geometry lines: $(cat geometry.err)"
"$program" --report --output negozi.gpkg negozi.gpkg > /dev/null 2> same.err
[ $? -eq 2 ] || fail "an output that is the input is no usage error"
grep -q "e' uno dei file da analizzare" same.err || fail "--output over the input: $(cat same.err)"

# Installed, the program finds its module in ../lib/centroide and reads the layer as the build's.
if [ -n "$build" ]; then
  if cmake --install "$build" --prefix "$folder/prefix" --component program > /dev/null 2>&1; then
    "$folder/prefix/bin/centroide" --report --format csv --weight clienti --group zona negozi.gpkg > installed.csv 2> installed.err ||
      fail "the installed program: $(cat installed.err)"
    cmp -s installed.csv layer.csv || fail "the installed program's rows differ: $(diff installed.csv layer.csv)"
  else
    fail "cmake --install into a folder of the test failed"
  fi
fi

[ $failures -eq 0 ] && echo "report on a GeoPackage: ok"
exit $((failures != 0))
