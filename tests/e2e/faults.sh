#!/usr/bin/env bash
# What the world does to a running program: a file changed between the passes over it, a
# break as the last output is written, a stderr nobody reads, the file size limit, a picture
# whose path is a link, a FIFO or standard output, a temporary folder that cannot be written,
# a read that the kernel holds past every signal, a stop while the screen is drawn.
source "$(dirname "$0")/lib.sh"
cp "$examples"/tre_punti.csv "$work"/
cd "$work"
fault_shim=${CENTROIDE_FAULT_SHIM:-$(dirname "$binary")/tests/libfault_shim.so}
slow_fuse=${CENTROIDE_SLOW_FUSE:-$(dirname "$binary")/tests/slow_fuse}
# The shim is preloaded before the sanitizer's runtime, which would refuse to start after it.
with_shim="env LD_PRELOAD=$fault_shim ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

status_of() { local status=0; "$@" >out 2>err || status=$?; echo "$status"; }

# The same three lines, other values: a version of tre_punti.csv written over it.
printf 'num , -X- , -Y-\r\n1 , 100 , 500\r\n2 , 200 , -100\r\n3 , 400 , 200\r\n' > altra.csv

# Every pass reads the file the first one opened: a file renamed over it meanwhile is not looked
# at, in the report and on the screens; one written over in place is a failure, never a mix. The
# change happens as the first pass meets the end of the file.
one_version_of_a_changed_file() {
  local format
  for format in text csv json; do
    cp tre_punti.csv muta.csv
    [ "$(status_of $with_shim CENTROIDE_REPLACE_AT_END=muta.csv:altra.csv "$binary" --report --format $format muta.csv)" = 0 ] ||
      { cat err; return 1; }
    cmp -s muta.csv altra.csv || { echo "the file was not replaced"; return 1; }
    cp out changed.out
    cp tre_punti.csv muta.csv
    "$binary" --report --format $format muta.csv > unchanged.out
    cmp changed.out unchanged.out || { echo "$format: two versions mixed"; diff changed.out unchanged.out; return 1; }
    cp tre_punti.csv muta.csv
    [ "$(status_of $with_shim CENTROIDE_CHANGE_AT_END=muta.csv:altra.csv "$binary" --report --format $format muta.csv)" = 1 ]
    grep -qx "centroide: muta.csv: error line 2660, error number 54: il file e' cambiato tra una lettura e l'altra" err ||
      { echo "$format, rewritten:"; cat err out; return 1; }
  done
  cp tre_punti.csv muta.csv
  start_shell
  type_keys "clear; $with_shim CENTROIDE_REPLACE_AT_END=muta.csv:altra.csv $binary 2>err; echo STATUS=\$?"
  press Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys BI; press Enter; type_keys muta.csv; press Enter; type_keys 0.1; press Enter; type_keys y
  wait_for "continuare Y/N"
  expect_on_screen " 2     1 , 1 , 5♪"
  type_keys y
  wait_for "nuovo file, Y/N"
  expect_on_screen "media aritmetica     2.333333       2"
  type_keys n
  wait_for "STATUS=0"
}

# A break that comes while the last output is written is the status, though every file was
# finished: the output is whole, and the user's break is not taken for a normal end.
break_in_the_last_write() {
  local status
  status=0; $with_shim CENTROIDE_BREAK_IN_WRITE=$'\n]' "$binary" --report --format json tre_punti.csv >out 2>err || status=$?
  [ "$status" = 130 ] || { echo "json: status $status"; return 1; }
  python3 -c 'import json; assert len(json.load(open("out"))) == 1'
  cp tre_punti.csv ultimo.csv
  status=0; $with_shim CENTROIDE_BREAK_IN_WRITE=ultimo.csv, "$binary" --report --format csv tre_punti.csv ultimo.csv >out 2>err || status=$?
  [ "$status" = 130 ] && [ "$(wc -l < out)" = 3 ] || { echo "csv: status $status"; cat out; return 1; }
}

# stderr a pipe whose reader is gone before the program starts: its lines are lost, nothing else.
stderr_without_a_reader() {
  local status=0
  python3 -c '
import os, signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # as a shell leaves it, not as Python does
r, w = os.pipe()
os.close(r)
os.dup2(w, 2)
os.execv(sys.argv[1], sys.argv[1:])' "$binary" --report --format json tre_punti.csv nessuno.csv tre_punti.csv >out || status=$?
  [ "$status" = 1 ] || { echo "status $status"; return 1; }
  python3 -c 'import json; r = json.load(open("out")); assert len(r) == 3 and r[2]["minDist"] > 7, r'
}

# Past the file size limit: one line on stderr, status 1, the output as far as it went, and
# no temporary picture left.
file_size_limit() {
  awk 'BEGIN { printf "n,x,y\r\n"; for (i = 1; i <= 50; i++) printf "%d,%d,%d\r\n", i, i, i * i }' > cinquanta.csv
  local names=() status
  for i in $(seq 1 20); do names+=(cinquanta.csv); done
  status=0; bash -c "ulimit -f 1; exec '$binary' --report --format json ${names[*]} > out 2> err" || status=$?
  [ "$status" = 1 ] && [ "$(wc -l < err)" = 1 ] && grep -q "impossibile scrivere i risultati: file troppo grande" err ||
    { echo "results: status $status"; cat err; return 1; }
  [ "$(stat -c %s out)" = 1024 ] || { echo "$(stat -c %s out) bytes written"; return 1; }
  mkdir limite
  status=0; bash -c "ulimit -f 1; exec '$binary' --report --svg limite/p.svg tre_punti.csv > out 2> err" || status=$?
  [ "$status" = 1 ] && [ "$(wc -l < err)" = 1 ] && grep -q "limite/p.svg: impossibile scrivere la figura: file troppo grande" err ||
    { echo "picture: status $status"; cat err; return 1; }
  grep -qx "min dist = 7.745208" out && [ -z "$(ls -A limite)" ] || { ls -A limite; return 1; }
}

# A cell of a megabyte is named by its start in the message, not copied whole.
a_huge_cell_is_cut() {
  { printf 'x,y\n1,2\n3,"'; head -c 1000000 /dev/zero | tr '\0' 'a'; printf '"\n'; } > enorme.csv
  local format
  for format in text csv json; do
    [ "$(status_of "$binary" --report --input csv --format $format enorme.csv)" = 1 ]
    [ "$(stat -c %s err)" -lt 200 ] && [ "$(stat -c %s out)" -lt 2000 ] || { echo "$format: $(stat -c %s err) and $(stat -c %s out) bytes"; return 1; }
  done
  grep -qx 'centroide: enorme.csv: riga 3, colonna 2 (y): la cella "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…" non è un numero' err || { cat err; return 1; }
}

# The screens' program says in Italian why its kept results could not be written.
interactive_results_on_a_full_device() {
  start_shell
  type_keys "clear; $binary > /dev/full 2>err; echo STATUS=\$?"
  press Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys BI; press Enter; type_keys tre_punti.csv; press Enter; type_keys 0.1; press Enter; type_keys yy
  wait_for "nuovo file, Y/N"
  type_keys n
  wait_for "STATUS=1"
  grep -qx "centroide: risultati non scritti: dispositivo pieno" err || { cat err; return 1; }
}

# The picture is written through links, beside the file they end at and renamed over it; what
# is no regular file (a FIFO, a device, a folder, the standard output) is refused at once.
picture_through_links() {
  mkdir -p scratch/real scratch/other
  cd scratch
  echo old > real/target.svg
  ln -s real/target.svg link.svg                  # to a file that exists
  ln -s ../real/new.svg other/dangling.svg        # to a file still to be made, from another folder
  ln -s other/dangling.svg chain.svg              # a link to a link
  local svg
  for svg in link.svg chain.svg; do
    [ "$(status_of "$binary" --report --svg "$svg" ../tre_punti.csv)" = 0 ] || { echo "$svg"; cat err; return 1; }
    [ -L "$svg" ] || { echo "$svg is no longer a link"; return 1; }
  done
  [ -L other/dangling.svg ] && xmllint --noout real/target.svg real/new.svg
  [ "$(ls -A real)" = "$(printf 'new.svg\ntarget.svg')" ] && [ "$(ls -A other)" = dangling.svg ] || { ls -A . real other; return 1; }
  # Refused, each with its reason, and left as it was; the analysis is not even started.
  mkfifo pic.fifo
  mkdir folder.svg
  ln -s /proc/self/fd/1 uscita.svg
  ln -s pic.fifo fifo-link.svg
  local refused=("pic.fifo|e' una FIFO" "fifo-link.svg|e' una FIFO" "folder.svg|e' una cartella" "uscita.svg|e' lo standard output")
  if [ "$(id -u)" = 0 ]; then
    mknod null-device c 1 3
    refused+=("null-device|e' un dispositivo")
  fi
  local entry
  for entry in "${refused[@]}"; do
    svg=${entry%|*}
    [ "$(status_of "$binary" --report --svg "$svg" ../tre_punti.csv)" = 2 ] || { echo "--svg $svg accepted"; cat err; return 1; }
    head -1 err | grep -qF "centroide: --svg $svg: ${entry#*|}" || { echo "$svg:"; cat err; return 1; }
    [ ! -s out ] || { echo "$svg: the report ran"; return 1; }
  done
  [ -p pic.fifo ] && [ -d folder.svg ] && [ -L uscita.svg ] && [ -z "$(ls -A folder.svg)" ]
  if [ "$(id -u)" = 0 ]; then [ -c null-device ]; fi
  # Standard output a file: the picture named through /proc is the same file, refused.
  local status=0
  "$binary" --report --svg uscita.svg ../tre_punti.csv > risultati.txt 2>err || status=$?
  [ "$status" = 2 ] && [ ! -s risultati.txt ] && grep -qF "e' lo standard output" err || { echo "status $status"; return 1; }
  if ls -A . real other | grep -q '^\.centroide-'; then echo "a temporary file was left"; return 1; fi
  cd ..
}

# The copy of a stream that the later passes read is made in TMPDIR; where it cannot be written,
# the message says so and why, and no hint is made up about an end that was never read.
temporary_copy_of_a_stream() {
  awk 'BEGIN { printf "n,x,y\r\n"; for (i = 1; i <= 200; i++) printf "%d,%d,%d\r\n", i, i, i * i }' > duecento.csv
  mkdir altrove
  [ "$(TMPDIR=$PWD/altrove status_of "$binary" --report - < duecento.csv)" = 0 ] || { cat err; return 1; }
  local status=0
  cat duecento.csv | TMPDIR=$PWD/nessuna "$binary" --report - >out 2>err || status=$?
  [ "$status" = 1 ] && [ "$(wc -l < err)" = 1 ] || { echo "status $status"; cat err; return 1; }
  grep -qxF "centroide: -: error line 2550, error number 76: impossibile scrivere la copia temporanea in $PWD/nessuna: cartella non trovata" err ||
    { cat err; return 1; }
  # Past the file size limit (the standard output is no file, so the copy alone meets it).
  status=0
  bash -c "ulimit -f 1; cat duecento.csv | TMPDIR='$PWD/altrove' '$binary' --report - > /dev/null 2> err" || status=$?
  [ "$status" = 1 ] && [ "$(wc -l < err)" = 1 ] || { echo "status $status"; cat err; return 1; }
  grep -qxF "centroide: -: error line 1440, error number 61: impossibile scrivere la copia temporanea in $PWD/altrove: file troppo grande" err ||
    { cat err; return 1; }
  [ -z "$(ls -A altrove)" ]
}

# A read of a FUSE file that the kernel holds even past the end of the process that asked: a
# break ends the program at once all the same, and so does a GeoJSON file found bad in its
# first block while its next one is being read. (Root only: the file system is mounted here.)
a_read_the_kernel_holds() {
  if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ]; then echo "     (no FUSE mount here: not run)"; return 0; fi
  mkdir fuse
  "$slow_fuse" "$PWD/fuse" 8 > fuse.log 2>&1 &
  local fuse_pid=$!
  # Whatever happens below, the file system goes, and with it every read it still holds.
  trap "kill $fuse_pid 2>/dev/null; wait $fuse_pid 2>/dev/null; umount -l '$PWD/fuse' 2>/dev/null || true" EXIT
  wait_until 10 grep -q ready fuse.log || { cat fuse.log; return 1; }
  local pid status start elapsed
  start=$(date +%s%N)
  "$binary" --report fuse/lento.csv > out 2> err &
  pid=$!
  sleep 0.5
  kill -TERM "$pid"
  status=0; wait "$pid" || status=$?
  elapsed=$((($(date +%s%N) - start) / 1000000))
  [ "$status" = 143 ] && [ "$elapsed" -lt 2500 ] || { echo "break: status $status after $elapsed ms"; return 1; }
  start=$(date +%s%N)
  status=0; "$binary" --report --input geojson fuse/rotto.geojson > out 2> err || status=$?
  elapsed=$((($(date +%s%N) - start) / 1000000))
  [ "$status" = 1 ] && [ "$elapsed" -lt 2500 ] && grep -q "JSON non valido" err || { echo "GeoJSON: status $status after $elapsed ms"; cat err; return 1; }
}

# Ctrl+Z while the screen is being written (the shim sends it from inside that write, during a
# long search) stops the program all the same; fg takes it up again.
a_stop_while_the_screen_is_drawn() {
  {
    printf 'num,x,y\r\n'
    for i in $(seq 1 499); do printf '%d,0,0\r\n' "$i"; done
    for i in $(seq 500 998); do printf '%d,1000,1000\r\n' "$i"; done
  } > lungo.csv
  start_shell
  type_keys "clear; echo BEFORE"; press Enter
  wait_for BEFORE
  type_keys "$with_shim CENTROIDE_STOP_IN_WRITE='min dist' $binary 2>err"; press Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys BI; press Enter; type_keys lungo.csv; press Enter; type_keys 0.001; press Enter; type_keys yy
  wait_for "Stopped" || return 1
  type_keys fg; press Enter
  wait_for_text "min dist ="
  press C-c
  wait_for '$'
  status_line
  expect_end 130
}

check "one version of a file changed between the passes" one_version_of_a_changed_file
check "a break in the last write" break_in_the_last_write
check "stderr without a reader" stderr_without_a_reader
check "the file size limit" file_size_limit
check "a huge cell is cut in its message" a_huge_cell_is_cut
check "the screens' results on a full device, in Italian" interactive_results_on_a_full_device
check "the picture through links, never over a FIFO, a device or a folder" picture_through_links
check "the temporary copy of a stream in TMPDIR" temporary_copy_of_a_stream
check "a read the kernel holds past the end" a_read_the_kernel_holds
check "Ctrl+Z while the screen is drawn" a_stop_while_the_screen_is_drawn
finish
