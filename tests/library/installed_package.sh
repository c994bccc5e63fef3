#!/usr/bin/env bash
# cmake --install puts the library, its header, its CMake package and its pkg-config file in
# place, and a program of someone else's builds against them both ways and runs; the Python
# package, installed alone, imports and runs from where it was put.
# Usage: installed_package.sh BUILD_DIR CXX CONSUMER_SOURCE_DIR [COMPILER_FLAGS [PYTHON PYTHON_DIR]]
set -euo pipefail
build=$(realpath "$1")
cxx=$2
source=$(realpath "$3")
extra=${4:-}
python=${5:-}
python_dir=${6:-}
scratch=$(mktemp -d "$build/library-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" --component library >/dev/null
test -f "$prefix/include/centroide/centroide.h"
# The component holds the library's files and nothing of the program's.
strays=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' |
  grep -vE '^(include/centroide/centroide\.h|lib[^/]*/(libcentroide\.so(\.[0-9.]+)?|cmake/centroide/centroide(Config|ConfigVersion|Targets|Targets-[a-z]+)\.cmake|pkgconfig/centroide\.pc))$' || true)
[ -z "$strays" ] || { echo "not a file of the library: $strays"; exit 1; }
pc=$(find "$prefix" -name centroide.pc)
test -n "$pc"

expected=$(printf '%s\n' "3.2737308383917716 1.9182750667086388" "le colonne hanno lunghezze diverse: x 3, y 1")
# find_package(centroide), from a folder of its own.
cmake -S "$source" -B "$scratch/consumer" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$extra" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
got=$("$scratch/consumer/consumer" | sed '1s/^\([^ ]* [^ ]*\) .*/\1/')
[ "$got" = "$expected" ] || { echo "find_package build gave: $got"; exit 1; }
# pkg-config (pkgconf comes with GDAL's development files).
if ! command -v pkg-config >/dev/null; then echo "1 passed, 0 failed (no pkg-config: its build not tried)"; exit 0; fi
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs centroide)
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir centroide)
# shellcheck disable=SC2086
"$cxx" "$source/consumer.cpp" -o "$scratch/by_pkg_config" $extra $flags
got=$(LD_LIBRARY_PATH=$libdir "$scratch/by_pkg_config" | sed '1s/^\([^ ]* [^ ]*\) .*/\1/')
[ "$got" = "$expected" ] || { echo "pkg-config build gave: $got"; exit 1; }
passed=2
# The Python component alone, where the build says (a relative folder: under the prefix).
if [ -n "$python" ] && [[ "$python_dir" != /* ]]; then
  cmake --install "$build" --prefix "$scratch/python" --component python >/dev/null
  files=$(cd "$scratch/python" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
  [[ "$files" =~ ^"$python_dir"/centroide/__init__\.py\ "$python_dir"/centroide/_centroide\.[^/\ ]*\.so\ "$python_dir"/centroide/dask\.py\ $ ]] ||
    { echo "not the Python package's files: $files"; exit 1; }
  got=$(cd "$scratch" && PYTHONPATH="$scratch/python/$python_dir" "$python" -c \
    'import centroide, numpy as n; o = centroide.median(n.array([1.0, 2, 4]), n.array([5.0, -1, 2])); print(centroide.__file__.startswith("'"$scratch"'"), *o.point)')
  [ "$got" = "True 3.2737308383917716 1.9182750667086388" ] || { echo "installed Python package gave: $got"; exit 1; }
  passed=3
fi
echo "$passed passed, 0 failed"
