#!/usr/bin/env bash
# Builds centroide if needed and runs it in this terminal, in the folder it is called from: a
# file name typed in the dialog or given to the report names the caller's file.
set -euo pipefail
root=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
build=$root/build-run
bash "$root/scripts/deps.sh" run
# The first build takes a minute or so: said on stderr, so that the wait is not taken for a hang
# and the results on stdout stay the program's alone.
said=no
building() {
  [ "$said" = yes ] || echo "centroide: compilazione del programma in corso..." >&2
  said=yes
}
[ -f "$build/build.ninja" ] || building
# A folder of its own, every option set: whatever a test build left, this builds the program
# alone, and a newer compiler's warning never stops it.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCENTROIDE_WERROR=OFF -DCENTROIDE_SANITIZE=OFF \
  -DCENTROIDE_TESTS=OFF -DCENTROIDE_BENCH=OFF -DCENTROIDE_FUZZ=OFF >/dev/null
# Ninja's progress lines name its steps: the first that compiles or links is the one said. (A
# dry run cannot tell: with globbed sources it always plans to re-run CMake, and stops there.)
cmake --build "$build" --target centroide | while IFS= read -r line; do
  case $line in
    *"Re-checking globbed directories"* | *"Re-running CMake"*) ;;
    "["*) [ "$said" = yes ] || building ;;
  esac
done
exec "$build/centroide" "$@"
