#!/usr/bin/env bash
# Builds and runs every test: the normal build (warnings are errors), the same tests built with
# clang++, then under AddressSanitizer + UBSan, the computation's tests under ThreadSanitizer, then the
# fuzz targets for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)

# Every option is set here, so that no cache left by another command changes what is tested.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCENTROIDE_WERROR=ON -DCENTROIDE_SANITIZE=OFF -DCENTROIDE_TSAN=OFF \
  -DCENTROIDE_TESTS=ON -DCENTROIDE_BENCH=ON -DCENTROIDE_FUZZ=OFF >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure --no-tests=error -j "$jobs")
# The Debian package CPack makes from the install rules, unpacked into a scratch folder and run.
bash tests/e2e/package.sh build

# The same tests built with clang++: the tree stays clean under both compilers.
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DCENTROIDE_WERROR=ON \
  -DCENTROIDE_SANITIZE=OFF -DCENTROIDE_TSAN=OFF -DCENTROIDE_TESTS=ON -DCENTROIDE_BENCH=OFF -DCENTROIDE_FUZZ=OFF >/dev/null
cmake --build build-clang -j "$jobs"
(cd build-clang && ctest --output-on-failure --no-tests=error -j "$jobs")

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCENTROIDE_WERROR=ON -DCENTROIDE_SANITIZE=ON \
  -DCENTROIDE_TSAN=OFF -DCENTROIDE_TESTS=ON -DCENTROIDE_BENCH=OFF -DCENTROIDE_FUZZ=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure --no-tests=error -j "$jobs")

# The computation's tests under ThreadSanitizer: the search's workers share its best, its
# counters and the work they give away. Only that test target is built (-O1 keeps the
# instrumented searches quick), and its tests alone run (label compute); the first report ends
# the test with ThreadSanitizer's exit status, so the step fails.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCENTROIDE_WERROR=ON -DCENTROIDE_SANITIZE=OFF -DCENTROIDE_TSAN=ON -DCENTROIDE_TESTS=ON -DCENTROIDE_BENCH=OFF \
  -DCENTROIDE_FUZZ=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target centroide_compute_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -L compute --output-on-failure --no-tests=error -j "$jobs")

if [ -f fuzz/CMakeLists.txt ]; then
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCENTROIDE_FUZZ=ON \
    -DCENTROIDE_WERROR=ON -DCENTROIDE_SANITIZE=OFF -DCENTROIDE_TSAN=OFF -DCENTROIDE_TESTS=OFF -DCENTROIDE_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  bash fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-20}"
fi
