#!/usr/bin/env bash
# Builds and runs every test: the normal build (warnings are errors), the same tests built with
# clang++, then under AddressSanitizer + UBSan, then the fuzz targets for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)

# Every option is set here, so that no cache left by another command changes what is tested.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCENTROIDE_WERROR=ON -DCENTROIDE_SANITIZE=OFF \
  -DCENTROIDE_TESTS=ON -DCENTROIDE_BENCH=ON -DCENTROIDE_FUZZ=OFF >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure --no-tests=error -j "$jobs")

# The same tests built with clang++: the tree stays clean under both compilers.
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DCENTROIDE_WERROR=ON \
  -DCENTROIDE_SANITIZE=OFF -DCENTROIDE_TESTS=ON -DCENTROIDE_BENCH=OFF -DCENTROIDE_FUZZ=OFF >/dev/null
cmake --build build-clang -j "$jobs"
(cd build-clang && ctest --output-on-failure --no-tests=error -j "$jobs")

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCENTROIDE_WERROR=ON -DCENTROIDE_SANITIZE=ON \
  -DCENTROIDE_TESTS=ON -DCENTROIDE_BENCH=OFF -DCENTROIDE_FUZZ=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure --no-tests=error -j "$jobs")

if [ -f fuzz/CMakeLists.txt ]; then
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCENTROIDE_FUZZ=ON \
    -DCENTROIDE_WERROR=ON -DCENTROIDE_SANITIZE=OFF -DCENTROIDE_TESTS=OFF -DCENTROIDE_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  bash fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-20}"
fi
