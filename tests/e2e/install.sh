#!/usr/bin/env bash
# cmake --install puts the program, its manual page, the sample files and the bash completion in
# place.
set -euo pipefail
build=$(realpath "$1")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/centroide" --version | grep -qE '^centroide [0-9.]+$'
test -f "$prefix/share/man/man1/centroide.1"
man -l "$prefix/share/man/man1/centroide.1" >/dev/null 2>&1 || grep -q '^\.TH CENTROIDE 1' "$prefix/share/man/man1/centroide.1"
test -f "$prefix/share/doc/centroide/examples/tre_punti.csv"
test -f "$prefix/share/doc/centroide/examples/spazio.csv"
test -f "$prefix/share/doc/centroide/examples/field/negozi.geojson"
grep -q '^complete .*-F _centroide centroide$' "$prefix/share/bash-completion/completions/centroide"
# The GIS module where the build makes one, where an installed program looks for it.
[ ! -f "$build/libcentroide_gis.so" ] || test -f "$prefix/lib/centroide/libcentroide_gis.so"
echo "1 passed, 0 failed"
