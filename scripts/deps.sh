#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, or says how to.
# Usage: scripts/deps.sh [run|test]
set -euo pipefail
need=(cmake g++ ninja-build libncurses-dev libcli11-dev nlohmann-json3-dev libcsv-dev libgeographiclib-dev libgdal-dev
      libfast-float-dev libsimdjson-dev)
if [ "${1:-run}" = test ]; then
  need+=(libgtest-dev libbenchmark-dev libgmp-dev tmux clang clang-format libclang-rt-14-dev librsvg2-bin libxml2-utils python3
        gdal-bin python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-dask python3-distributed
        python3-pytest dpkg-dev)
fi
missing=()
for package in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "missing packages; run:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
