#!/usr/bin/env bash
# The bash completion the build made from the table of options, asked as bash asks it: the
# words typed so far in COMP_WORDS, the answer in COMPREPLY.
# Usage: completion.sh COMPLETION_FILE BINARY
set -euo pipefail
completion=$(realpath "$1")
binary=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch punti.csv "con spazio.csv" negozi.geojson
# shellcheck source=/dev/null
source "$completion"
failed=0

# complete WORD... : COMPREPLY for the last word, sorted, on one line.
complete_words() {
  COMP_WORDS=(centroide "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _centroide
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ' -
}

check() {
  local expected=$1
  shift
  local got
  got=$(complete_words "$@")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: centroide $* -> [$got], expected [$expected]"
    failed=$((failed + 1))
  fi
}

check "--format" --fo
check "--decimal-comma --decimal-point --delimiter" --de
check "csv json text" --report --format ""
check "0.001 0.01" --step 0.0
check "auto" --input a
check "cp1252" --encoding cp
check "" --weight ""
check "con spazio.csv negozi.geojson punti.csv" --report ""
check "con spazio.csv negozi.geojson punti.csv" --svg ""
check "con spazio.csv" --report con
# After "--" a word that looks like an option is a file name.
check "" --report -- --fo

# Every option of --help is offered, and nothing it does not list (but -h).
offered=$(complete_words -)
listed=$("$binary" --help | grep -oE '^  --[a-z-]+(, --[a-z-]+)*' | grep -oE -- '--[a-z-]+' | grep -vx -- '--' | LC_ALL=C sort | paste -sd' ' -)
if [ "$offered" != "$listed" ]; then
  echo "FAIL: the completion offers [$offered], --help lists [$listed]"
  failed=$((failed + 1))
fi

[ "$failed" -eq 0 ] && echo "13 passed, 0 failed" || { echo "$failed failed"; exit 1; }
