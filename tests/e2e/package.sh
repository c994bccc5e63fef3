#!/usr/bin/env bash
# cpack -G DEB makes the Debian package from the install rules: unpacked into a scratch folder
# (dpkg-deb -x, nothing installed on this machine), it holds the program, its manual page, the
# sample files and the bash completion, and nothing else, and the unpacked program runs.
# Usage: package.sh BUILD_FOLDER (built already)
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "not one package: ${debs[*]}"; exit 1; }
deb=${debs[0]}
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

[ "$(dpkg-deb -f "$deb" Package)" = centroide ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture $(dpkg-deb -f "$deb" Architecture)"
version=$("$build/centroide" --version)
[ "centroide $(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), program $version"
# The libraries the program links, found by dpkg-shlibdeps: the terminal's at least.
dpkg-deb -f "$deb" Depends | grep -q 'libncursesw6' || fail "Depends lacks the terminal library: $(dpkg-deb -f "$deb" Depends)"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/centroide usr/share/man/man1/centroide.1 usr/share/bash-completion/completions/centroide \
  usr/share/doc/centroide/examples/tre_punti.csv usr/share/doc/centroide/examples/spazio.csv \
  usr/share/doc/centroide/examples/field/clienti.csv usr/share/doc/centroide/examples/field/negozi.geojson; do
  [ -f "$root/$file" ] || fail "$file is not in the package"
done
[ -x "$root/usr/bin/centroide" ] || fail "usr/bin/centroide is not executable"
# The module that reads and writes GIS layers, where the build makes one: GDAL comes with it.
if [ -f "$build/libcentroide_gis.so" ]; then
  [ -f "$root"/usr/lib/centroide/libcentroide_gis.so ] || fail "usr/lib/centroide/libcentroide_gis.so is not in the package"
  dpkg-deb -f "$deb" Depends | grep -q 'libgdal' || fail "Depends lacks GDAL: $(dpkg-deb -f "$deb" Depends)"
fi
(cd "$root" && find . -type f | sed 's|^\./||') | grep -vE '^usr/(bin/centroide|lib/centroide/libcentroide_gis\.so|share/man/man1/centroide\.1|share/bash-completion/completions/centroide|share/doc/centroide/examples/.*\.(csv|geojson))$' \
  | sed 's/^/not a file of the program: /' >"$scratch/extra" || true
[ ! -s "$scratch/extra" ] || fail "$(cat "$scratch/extra")"
cmp -s "$root/usr/share/bash-completion/completions/centroide" "$build/completion/centroide" || fail "the completion is not the build's"

# The unpacked program on an unpacked example.
examples=$root/usr/share/doc/centroide/examples
"$root/usr/bin/centroide" --report --format csv "$examples/tre_punti.csv" >"$scratch/report.csv" || fail "the report's status $?"
grep -qE "^$examples/tre_punti.csv,BI,0.1,3,4,2.3333333,2,.*,7.745208," "$scratch/report.csv" || fail "the report: $(cat "$scratch/report.csv")"
"$root/usr/bin/centroide" --report --input csv --x lon --y lat --weight clienti --group deposito \
  "$examples/field/clienti.csv" >"$scratch/field.txt" 2>"$scratch/field.err" || fail "the field file's report: status $?"
grep -q '^gruppo              Milano' "$scratch/field.txt" || fail "the field file's report: $(cat "$scratch/field.txt")"
"$root/usr/bin/centroide" --help | cmp -s - "$(dirname "$0")/../golden/cli/help.txt" || fail "the unpacked program's help"
# A GIS layer read through the unpacked module, found from the unpacked program's own folder.
if [ -f "$build/libcentroide_gis.so" ] && command -v ogr2ogr >/dev/null; then
  printf 'x,y\n1,5\n2,-1\n4,2\n' >"$scratch/punti.csv"
  ogr2ogr -q -f GPKG "$scratch/punti.gpkg" "$scratch/punti.csv" -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y
  "$root/usr/bin/centroide" --report --format csv "$scratch/punti.gpkg" >"$scratch/layer.csv" 2>"$scratch/layer.err" \
    || fail "the GIS layer's report: $(cat "$scratch/layer.err")"
  grep -qE "^$scratch/punti.gpkg,BI,,3," "$scratch/layer.csv" || fail "the GIS layer's report: $(cat "$scratch/layer.csv")"
fi

[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || { echo "$failed failed"; exit 1; }
