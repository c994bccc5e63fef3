#!/usr/bin/env bash
# The hints on surprising files, in a real terminal: found while the file is read the first
# time, written once the terminal is given back, and nothing read again after the end.
source "$(dirname "$0")/lib.sh"
printf 'num , -X- , -Y-\r\n1 , 1 , 5\r\n2 , 2 , -1\r\n3 , 4 , 2\r\n' > "$work/cambia.csv"
printf 'num , -X- , -Y-\n1 , 1 , 5\n2 , 2 , -1\n3 , 4 , 2\n' > "$work/unix.csv"

analyse() {  # analyse FILE KEYS: the dialog's four answers, then the keys that follow
  type_keys BI; press Enter; type_keys "$1"; press Enter; type_keys 0.1; press Enter; type_keys "$2"
}

# The file is changed once its analysis is over: the hints are those of the file as it was read.
hints_of_the_file_as_read() {
  start_program
  analyse cambia.csv yy
  wait_for "nuovo file, Y/N"
  printf 'num , -X- , -Y-\n1 , 1 , 5\n2 , 2 , -1\n3 , 4 , 2\n' > "$work/cambia.csv"
  type_keys n
  expect_end 0
  if grep -q "cambia.csv" "$work/err"; then echo "the file was read again after the end:"; cat "$work/err"; return 1; fi
}

# Line feeds only: one line to the program, too short; the hint says how to read it anyway.
line_feeds_only() {
  start_program
  analyse unix.csv y
  expect_end 1
  grep -qF "centroide: unix.csv: le righe finiscono solo con LF" "$work/err"
  grep -qF "; centroide --report --input csv FILE legge il file cosi' com'e'" "$work/err"
}

check "hints of the file as it was read, not as it is after the end" hints_of_the_file_as_read
check "line feeds only: the hint leads to the CSV reader" line_feeds_only
finish
