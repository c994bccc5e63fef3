#!/usr/bin/env bash
# Every screen of a two- and a three-dimensional analysis, the ways back to the defaults, the
# rejected step, and the error reports, in a real terminal.
source "$(dirname "$0")/lib.sh"
cp "$examples"/*.csv "$work"/
printf 'num , -X- , -Y-\r\n1 , 1 , 5\r\n2 , 2 , -1\r\n3 , 4 , 2\r\n' > "$work/TRE.CSV"
printf '' > "$work/vuoto.csv"
printf 'h\r\n1,1,1\r\n2,2\r\n3,3,3\r\n' > "$work/rotto.csv"
printf 'h\r\n1,1,1\r\n' > "$work/corto.csv"
printf 'h\r\n1,\x01\t\x1b,5\r\n2,2,2\r\n3,3,3\r\n' > "$work/glifi.csv"

planar_and_spatial() {
  start_program
  expect_screen kind
  type_keys BI; press Enter
  wait_for "(esempio foot.csv) use X to Exit"
  expect_screen file_name
  type_keys tre.csv; press Enter
  wait_for "(use 0 to exit)"
  expect_screen increment
  type_keys 0.1; press Enter
  wait_for "tutto OK, Y/N"
  expect_screen confirm
  type_keys y
  wait_for "continuare Y/N"
  expect_screen preview
  type_keys y
  wait_for "nuovo file, Y/N"
  expect_screen results_planar
  type_keys y  # a second analysis, three-dimensional
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  expect_on_screen "│ Insieme BIdimensionale  │ Filename = 12345678.abc │"
  type_keys TRI; press Enter; type_keys spazio.csv; press Enter; type_keys .01; press Enter
  wait_for "tutto OK, Y/N"
  expect_on_screen "│ Insieme TRIdimensionale │ Filename = spazio.csv   │"
  type_keys Y
  wait_for "continuare Y/N"
  type_keys Y
  wait_for "nuovo file, Y/N"
  expect_screen results_spatial
  type_keys n
  expect_end 0
}

back_to_defaults() {
  start_program
  type_keys BI; press Enter; type_keys TRE.csv; press Enter; type_keys 0.5; press Enter
  wait_for "errore nell'incremento"
  expect_screen increment_rejected
  type_keys .01; press Enter
  wait_for "tutto OK, Y/N"
  type_keys q; press Enter; type_keys n  # other keys do nothing, n starts again
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  expect_screen kind
  type_keys bi; press Enter; type_keys tre.csv; press Enter; type_keys 0.1; press Enter; type_keys y
  wait_for "continuare Y/N"
  type_keys N
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  expect_screen kind
  type_keys x; press Enter
  expect_end 0
}

report() {  # report FILE KEYS LINE NUMBER
  start_program
  type_keys BI; press Enter; type_keys "$1"; press Enter; type_keys 0.1; press Enter; type_keys "$2"
  expect_end 1
  grep -qx "error line $3" "$work/err" || { echo "stderr:"; cat "$work/err"; return 1; }
  grep -qx "error number $4" "$work/err"
}

too_short() {
  start_program
  type_keys BI; press Enter; type_keys corto.csv; press Enter; type_keys 0.1; press Enter; type_keys y
  expect_end 1
  grep -qx "errore: il file risulta di sole 2 righe" "$work/err"
}

control_glyphs() {
  start_program
  type_keys BI; press Enter; type_keys glifi.csv; press Enter; type_keys 0.1; press Enter; type_keys y
  wait_for "continuare Y/N"
  expect_on_screen " 2     1,☺○←,5♪"
  type_keys n
  wait_for "Scrivere BI oppure TRI"
  type_keys X; press Enter
  expect_end 0
}

editing_keys_and_accents() {
  cp "$work/tre_punti.csv" "$work/caffè.csv"
  start_program
  type_keys xyz; press Escape; sleep 0.2  # a lone Esc clears the line
  type_keys BQ; press BSpace; type_keys X; press Left; type_keys I; press Delete; press Enter
  wait_for "(esempio foot.csv) use X to Exit"
  type_keys "CAFFè.CSV"; press Enter; type_keys 0.1; press Enter
  wait_for "tutto OK, Y/N"
  expect_on_screen "Filename = CAFFè.CSV"
  type_keys y
  wait_for "continuare Y/N"
  expect_on_screen "end    3 , 4 , 2♪"
  type_keys n
  wait_for "Scrivere BI oppure TRI"
  type_keys x; press Enter
  expect_end 0
}

# A terminal without an alternate screen keeps the last screen: the kept results go below its
# bottom row, not over it.
kept_results_without_an_alternate_screen() {  # kept_results_without_an_alternate_screen TERM
  start_shell
  type_keys "clear; TERM=$1 $binary; echo STATUS=\$?"; press Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys BI; press Enter; type_keys tre.csv; press Enter; type_keys 0.1; press Enter; type_keys yy
  wait_for "nuovo file, Y/N"
  type_keys n
  wait_for "STATUS=0"
  local above
  above=$(screen | grep -x -B1 "file tre.csv" | head -1)
  [[ "$above" == "│ Numero di punti = 3     │ Numero di linee = 4     │ Incremento = .1"* ]] ||
    { echo "above the kept results: $above"; screen; return 1; }
}

# centroide > FILE: the screens on the terminal, the kept results in the file.
kept_results_in_a_file() {
  start_shell
  type_keys "clear; echo BEFORE; $binary > risultati.txt 2>err; $(status_command)"; press Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys BI; press Enter; type_keys tre.csv; press Enter; type_keys 0.1; press Enter; type_keys yy
  wait_for "nuovo file, Y/N"
  type_keys n
  expect_end 0
  grep -qx "file tre.csv" "$work/risultati.txt"
  grep -qx "min dist = 7.745208" "$work/risultati.txt"
  if screen | grep -qF "min dist = 7.745208"; then echo "the results went to the terminal"; return 1; fi
}

kept_results_that_cannot_be_written() {  # kept_results_that_cannot_be_written LIMIT TARGET
  start_shell
  # stderr through a pipe: the limit holds for every file the program writes.
  type_keys "clear; echo BEFORE; (ulimit -f $1; exec $binary > $2) 2> >(cat > err); $(status_command)"; press Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys BI; press Enter; type_keys tre.csv; press Enter; type_keys 0.1; press Enter; type_keys yy
  wait_for "nuovo file, Y/N"
  type_keys n
  expect_end 1
  wait_until 30 test -s "$work/err" || true
  grep -q "^centroide: risultati non scritti: " "$work/err" || { cat "$work/err"; return 1; }
}

capital_letter_only_in_the_other_case() {
  cp "$work/tre_punti.csv" "$work/città.csv"
  start_program
  type_keys BI; press Enter; type_keys "CITTÀ.CSV"; press Enter; type_keys 0.1; press Enter
  wait_for "tutto OK, Y/N"
  expect_on_screen "Filename = CITTà.CSV"  # the code page has à, not À
  type_keys y
  wait_for "continuare Y/N"
  expect_on_screen "end    3 , 4 , 2♪"
  type_keys n
  wait_for "Scrivere BI oppure TRI"
  type_keys x; press Enter
  expect_end 0
}

results_kept_after_the_end() {
  printf 'n,x,y\n1,1,5\n2,2,-1\n3,4,2\n' > "$work/unix.csv"
  start_program
  type_keys BI; press Enter; type_keys tre.csv; press Enter; type_keys 0.1; press Enter; type_keys yy
  wait_for "nuovo file, Y/N"
  type_keys y
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys BI; press Enter; type_keys unix.csv; press Enter; type_keys 0.1; press Enter; type_keys y
  expect_end 1
  # The results screen is gone; its numbers are on the terminal, the hint on the standard error.
  expect_on_screen "file tre.csv"
  expect_on_screen "p. equidistante      3.299999       1.9"
  expect_on_screen "min dist = 7.745208"
  grep -q "errore: il file risulta di sole 0 righe" "$work/err"
  grep -q "centroide: unix.csv: le righe finiscono solo con LF" "$work/err"
  if grep -q "tre.csv" "$work/err"; then echo "a hint for a good file"; cat "$work/err"; return 1; fi
}

check "planar and spatial analyses, every screen" planar_and_spatial
check "results kept after the end, hints on stderr" results_kept_after_the_end
check "editing keys, accented file name" editing_keys_and_accents
check "kept results below the last screen, TERM=vt100" kept_results_without_an_alternate_screen vt100
check "kept results below the last screen, TERM=linux" kept_results_without_an_alternate_screen linux
check "centroide > risultati.txt keeps the results in the file" kept_results_in_a_file
check "kept results on a full device" kept_results_that_cannot_be_written unlimited /dev/full
check "kept results beyond the file size limit" kept_results_that_cannot_be_written 0 risultati.txt
check "a capital the code page has only in small letters" capital_letter_only_in_the_other_case
check "n at the confirmation and the preview, rejected step" back_to_defaults
check "missing file" report nessuno.csv y 2550 53
check "empty file" report vuoto.csv y 1440 62
check "malformed line" report rotto.csv yy 1690 6
check "too short file" too_short
check "control characters as glyphs" control_glyphs
finish
