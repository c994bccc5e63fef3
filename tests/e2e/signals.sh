#!/usr/bin/env bash
# Breaks, signals, suspending, resizing and idling in a real terminal; and no terminal at all.
source "$(dirname "$0")/lib.sh"
cp "$examples"/*.csv "$work"/
cp "$examples"/tre_punti.csv "$work"/tre.csv
# Two clusters of 499 repeated points 1000 apart at a step of 0.001: a band of grid points
# along the segment between them ties within rounding, which takes the search hours to settle.
{
  printf 'num,x,y\r\n'
  for i in $(seq 1 499); do printf '%d,0,0\r\n' "$i"; done
  for i in $(seq 500 998); do printf '%d,1000,1000\r\n' "$i"; done
} > "$work/lungo.csv"

program_pid() { cat "$work/pid"; }

# Every read of lento.csv sleeps 5 s through every signal, as a FUSE file's may.
slow_read_shim=${CENTROIDE_SLOW_READ_SHIM:-$(dirname "$binary")/tests/libslow_read_shim.so}
cp "$examples/tre_punti.csv" "$work/lento.csv"

# The program under a shell that catches SIGHUP, as many wrappers do, so that nothing but
# the lost terminal itself tells the program to end. Its status goes to $work/status.
start_under_a_hangup_catching_shell() {
  start_shell
  rm -f "$work/status"
  type_keys "trap : HUP; clear; bash -c 'echo \$\$ > pid; exec $binary' 2>err; echo \$? > status"
  press Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
}

# Closes the terminal and expects the program gone within a second, with the hang-up status.
expect_gone_with_the_terminal() {
  local pid
  pid=$(program_pid)
  tmuxc kill-session -t e2e
  for _ in $(seq 1 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "still running a second after its terminal went away"
    kill -KILL "$pid"
    return 1
  fi
  wait_until 30 test -s "$work/status" || true
  [ "$(cat "$work/status")" = 129 ] || { echo "status $(cat "$work/status")"; return 1; }
}

terminal_lost_at_a_question() {
  start_under_a_hangup_catching_shell
  expect_gone_with_the_terminal
}

terminal_lost_during_a_long_search() {
  start_under_a_hangup_catching_shell
  type_keys BI; press Enter; type_keys lungo.csv; press Enter; type_keys 0.001; press Enter; type_keys yy
  wait_for_text "min dist ="
  sleep 0.3
  expect_gone_with_the_terminal
}

# The program reading lento.csv, its read held; then $1 ends it, within a second.
break_during_a_blocked_read() {  # break_during_a_blocked_read HOW STATUS
  local run="bash -c 'echo \$\$ > pid; exec $binary' 2>err"
  local preload="LD_PRELOAD=$slow_read_shim ASAN_OPTIONS=\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0"
  if [ "$1" = terminal ]; then
    start_shell
    rm -f "$work/status"
    type_keys "trap : HUP; clear; $preload $run; echo \$? > status"
  else
    start_shell
    type_keys "clear; echo BEFORE; $preload $run; $(status_command)"
  fi
  press Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys BI; press Enter; type_keys lento.csv; press Enter; type_keys 0.1; press Enter; type_keys y
  sleep 0.5
  if screen | grep -qF "continuare Y/N"; then echo "the read was not held"; return 1; fi
  local start=$(date +%s%N)
  case $1 in
    terminal) expect_gone_with_the_terminal ;;
    C-c) press C-c; expect_end "$2" ;;
    *) kill -s "$1" "$(program_pid)"; expect_end "$2" ;;
  esac
  local elapsed=$((($(date +%s%N) - start) / 1000000))
  [ "$elapsed" -lt 1500 ] || { echo "took $elapsed ms to stop"; return 1; }
}

ctrl_backslash() {
  start_program
  type_keys BI; press Enter
  wait_for "(esempio foot.csv) use X to Exit"
  press 'C-\'
  expect_end 131
  if ls "$work" | grep -q '^core'; then echo "a core file was written"; return 1; fi
}

locale_with_a_missing_category() {
  start_shell
  type_keys "clear; LC_ALL= LANG=C.UTF-8 LC_TIME=en_GB.UTF-8 $binary; echo STATUS=\$?"
  press Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys x; press Enter
  wait_for "STATUS=0"
}

a_bad_byte_in_a_burst() {
  start_program
  tmuxc send-keys -t e2e -H 41 ff 42 43 44
  wait_for "? ABCD"
  type_keys x; press Enter  # ABCDx is no answer: the question comes again
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys x; press Enter
  expect_end 0
}

a_long_scan_keeps_the_screen() {
  # 240 MB of lines: a scan of several seconds.
  local line block
  line=$(printf 'a%.0s' $(seq 1 30))
  block=$(for _ in $(seq 1 1000); do printf '%s\r\n' "$line"; done)
  for _ in $(seq 1 64); do printf '%s\n' "$block"; done > "$work/block"
  for _ in $(seq 1 120); do cat "$work/block"; done > "$work/grande.csv"
  rm "$work/block"
  start_program
  type_keys BI; press Enter; type_keys grande.csv; press Enter; type_keys 0.1; press Enter
  wait_for "tutto OK, Y/N"
  type_keys y
  wait_for_text "lettura del file, attendere"
  tmuxc resize-window -t e2e -x 70 -y 20
  wait_for_text "allargare la finestra"
  tmuxc resize-window -t e2e -x 80 -y 25
  wait_for_text "lettura del file, attendere"
  if screen | grep -qF "continuare Y/N"; then echo "the scan was not long"; return 1; fi
  press C-c
  expect_end 130
}

ctrl_c_at_a_question() {
  start_program
  type_keys BI; press Enter
  wait_for "(esempio foot.csv) use X to Exit"
  press C-c
  expect_end 130
}

ctrl_c_at_yes_no() {
  start_program
  type_keys BI; press Enter; type_keys tre_punti.csv; press Enter; type_keys 0.1; press Enter
  wait_for "tutto OK, Y/N"
  press C-c
  expect_end 130
}

ctrl_c_during_a_long_search() {
  start_program
  type_keys BI; press Enter; type_keys lungo.csv; press Enter; type_keys 0.001; press Enter; type_keys yy
  wait_for_text "min dist ="
  sleep 0.5
  expect_on_screen "p. equidistante"
  if screen | grep -qF "nuovo file, Y/N"; then echo "the search was not long"; return 1; fi
  local start=$(date +%s%N)
  press C-c
  expect_end 130
  local elapsed=$((($(date +%s%N) - start) / 1000000))
  [ "$elapsed" -lt 1500 ] || { echo "took $elapsed ms to stop"; return 1; }
}

signal_at_a_question() {  # signal_at_a_question SIGNAL STATUS
  start_program
  kill -s "$1" "$(program_pid)"
  expect_end "$2"
}

signal_during_a_long_search() {  # signal_during_a_long_search SIGNAL STATUS
  start_program
  type_keys BI; press Enter; type_keys lungo.csv; press Enter; type_keys 0.001; press Enter; type_keys yy
  wait_for_text "min dist ="
  sleep 0.3
  if screen | grep -qF "nuovo file, Y/N"; then echo "the search was not long"; return 1; fi
  kill -s "$1" "$(program_pid)"
  expect_end "$2"
}

error_report_with_stderr_a_closed_pipe() {
  start_shell
  # The reader of stderr is gone long before the report is repeated there.
  type_keys "clear; echo BEFORE; bash -c 'echo \$\$ > pid; exec $binary' 2> >(exit 0); $(status_command)"
  press Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  type_keys BI; press Enter; type_keys nessuno.csv; press Enter; type_keys 0.1; press Enter; type_keys y
  expect_end 1
}

# Every signal whose default action ends the process, with the status its default gives.
ending_signals=(PIPE:141 USR1:138 USR2:140 ALRM:142 VTALRM:154 PROF:155 XCPU:152 XFSZ:153 IO:157 RTMIN+1:163)

suspend_and_resume() {
  start_program alone
  type_keys BI; press Enter
  wait_for "(esempio foot.csv) use X to Exit"
  press C-z
  wait_for "Stopped"
  expect_on_screen BEFORE
  type_keys fg; press Enter
  wait_for "(esempio foot.csv) use X to Exit"
  expect_on_screen "│ Insieme BIdimensionale  │ Filename = 12345678.abc │"
  type_keys x; press Enter
  wait_for '$'
  status_line
  expect_end 0
}

resize_below_80_by_25() {
  start_program
  tmuxc resize-window -t e2e -x 70 -y 20
  wait_for "allargare la finestra"
  expect_on_screen "(ora 70 x 20)"
  expect_on_screen "Ctrl+C termina il programma."
  tmuxc resize-window -t e2e -x 100 -y 30
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
  expect_on_screen "│ Numero di punti = 0     │ Numero di linee = 0     │ Incremento = 0           │"
  type_keys x; press Enter
  expect_end 0
}

resize_and_back_at_the_closing_prompt() {
  start_program
  type_keys BI; press Enter; type_keys tre.csv; press Enter; type_keys 0.1; press Enter; type_keys yy
  wait_for "nuovo file, Y/N"
  tmuxc resize-window -t e2e -x 60 -y 20
  wait_for "allargare la finestra"
  tmuxc resize-window -t e2e -x 80 -y 25
  wait_for "nuovo file, Y/N"
  expect_screen results_planar  # every cell drawn again, nothing left of the narrow screen
  type_keys n
  expect_end 0
}

no_processor_while_waiting() {
  start_program
  local pid ticks_before ticks_after
  pid=$(program_pid)
  ticks_before=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep 3
  ticks_after=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  [ $((ticks_after - ticks_before)) -le 5 ] || { echo "used $((ticks_after - ticks_before)) ticks in 3 s"; return 1; }
  type_keys x; press Enter
  expect_end 0
}

without_a_terminal() {
  local status=0
  "$binary" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] || { echo "status $status"; return 1; }
  grep -qF "(stdin e stdout non sono un terminale)" "$work/err"
  status=0
  "$binary" </dev/null 2>"$work/err" | cat >/dev/null || status=$?
  [ "$status" -eq 2 ] || { echo "status $status"; return 1; }
  status=0
  "$binary" --bogus >/dev/null 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] && grep -q "uso:" "$work/err"
  "$binary" --version | grep -qE '^centroide [0-9]+\.[0-9]+\.[0-9]+$'
  "$binary" --help | grep -q "uso:"
}

unusable_terminals() {
  start_shell
  type_keys "clear; LC_ALL=C $binary; echo S1=\$?; TERM=dumb $binary; echo S2=\$?; env -u TERM $binary; echo S3=\$?"
  type_keys "; setsid -w $binary > out; echo S4=\$?; $binary < /dev/null; echo S5=\$?"
  press Enter
  wait_for "S5="
  expect_on_screen "serve una localizzazione UTF-8"
  expect_on_screen "S1=2"
  expect_on_screen "il terminale non sa posizionare il cursore: dumb"
  expect_on_screen "S2=2"
  expect_on_screen "la variabile TERM non e' impostata"
  expect_on_screen "S3=2"
  # No controlling terminal for the screens once stdout is a file; keys must come from a terminal.
  expect_on_screen "stdout non e' un terminale e /dev/tty non si apre"
  expect_on_screen "S4=2"
  expect_on_screen "va avviato in un terminale (stdin non e' un terminale)"
  expect_on_screen "S5=2"
}

check "Ctrl+C at a question" ctrl_c_at_a_question
check "Ctrl+C at a yes/no prompt" ctrl_c_at_yes_no
check "Ctrl+C during a long search" ctrl_c_during_a_long_search
check "SIGTERM" signal_at_a_question TERM 143
check "SIGHUP" signal_at_a_question HUP 129
for entry in "${ending_signals[@]}"; do
  check "SIG${entry%%:*} at a question" signal_at_a_question "${entry%%:*}" "${entry##*:}"
done
check "an error report with stderr a closed pipe" error_report_with_stderr_a_closed_pipe
check "SIGUSR1 during a long search" signal_during_a_long_search USR1 138
check "SIGPIPE during a long search" signal_during_a_long_search PIPE 141
check "Ctrl+Z and fg" suspend_and_resume
check "window smaller than 80 x 25, then larger" resize_below_80_by_25
check "resized to 60 x 20 and back at the closing prompt" resize_and_back_at_the_closing_prompt
check "no processor while waiting for a key" no_processor_while_waiting
check "terminal lost at a question, SIGHUP caught by the shell" terminal_lost_at_a_question
check "terminal lost during a long search" terminal_lost_during_a_long_search
check "Ctrl+C during a read that ignores signals" break_during_a_blocked_read C-c 130
check "SIGTERM during a read that ignores signals" break_during_a_blocked_read TERM 143
check "terminal lost during a read that ignores signals" break_during_a_blocked_read terminal 129
check "Ctrl+\\ gives the terminal back" ctrl_backslash
check "a locale category that is not installed" locale_with_a_missing_category
check "a bad byte in a burst of keys" a_bad_byte_in_a_burst
check "a long scan keeps the screen alive" a_long_scan_keeps_the_screen
check "without a terminal, and the arguments" without_a_terminal
check "no UTF-8 locale, a terminal that cannot position, no TERM" unusable_terminals
finish
