#!/usr/bin/env bash
# scripts/run.sh called from another folder: the program runs in the caller's folder, so that a
# relative file name, typed in the dialog or given to the report, names the caller's file; the
# script says on stderr that it is building, and only when it builds. The script runs as it is,
# beside a stand-in project whose one target is the program already built (no minute's build).
source "$(dirname "$0")/lib.sh"
repo=$work/repo
mkdir -p "$repo/scripts" "$work/caller"
cp "$(dirname "$0")/../../scripts/run.sh" "$repo/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' > "$repo/scripts/deps.sh"
cat > "$repo/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(stand_in CXX)
# The options the script sets, taken so that none is reported unused.
set(taken \${CENTROIDE_WERROR} \${CENTROIDE_SANITIZE} \${CENTROIDE_TESTS} \${CENTROIDE_BENCH} \${CENTROIDE_FUZZ})
# Globbed as the project globs some of its files: ninja then re-checks the glob at every build.
file(GLOB sources CONFIGURE_DEPENDS \${PROJECT_SOURCE_DIR}/*.cpp)
add_executable(centroide \${sources})
target_compile_definitions(centroide PRIVATE PROGRAM="$binary")
set_target_properties(centroide PROPERTIES RUNTIME_OUTPUT_DIRECTORY \${PROJECT_BINARY_DIR})
CMAKE
printf '#include <unistd.h>\nint main(int, char** argv) { execv(PROGRAM, argv); return 127; }\n' > "$repo/stand_in.cpp"
cp "$examples/tre_punti.csv" "$work/caller/punti.csv"
building="centroide: compilazione del programma in corso..."

report_from_elsewhere() {
  cd "$work/caller"
  bash ../repo/scripts/run.sh --report --format csv punti.csv >out 2>err
  grep -q '^punti.csv,BI,0.1,3,4,2.3333333,2,' out || { cat out err; return 1; }
  [ "$(cat err)" = "$building" ] || { echo "stderr of the first run:"; cat err; return 1; }
  # Built already: nothing on stderr.
  bash ../repo/scripts/run.sh --report --format csv punti.csv >again 2>err
  cmp out again
  [ ! -s err ] || { echo "stderr of a run with nothing to build:"; cat err; return 1; }
  # A change to build is said again.
  touch "$repo/stand_in.cpp"
  bash ../repo/scripts/run.sh --report --format csv punti.csv >again 2>err
  [ "$(cat err)" = "$building" ] || { echo "stderr of a run that rebuilds:"; cat err; return 1; }
}

dialog_from_elsewhere() {
  start_shell
  tmuxc send-keys -t e2e "cd caller && clear && bash ../repo/scripts/run.sh >risultati.txt 2>err; echo STATUS=\$?" Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys BI; press Enter
  wait_for "(esempio foot.csv) use X to Exit"
  type_keys punti.csv; press Enter
  wait_for "(use 0 to exit)"
  type_keys 0.1; press Enter
  wait_for "tutto OK, Y/N"
  type_keys y
  wait_for "continuare Y/N"
  type_keys y
  wait_for "nuovo file, Y/N"
  type_keys n
  wait_for "STATUS=0"
  grep -qF "min dist = 7.745208" "$work/caller/risultati.txt" || { cat "$work/caller/risultati.txt"; return 1; }
}

check "the report of a relative name, from another folder" report_from_elsewhere
check "the dialog's relative name, from another folder" dialog_from_elsewhere
finish
