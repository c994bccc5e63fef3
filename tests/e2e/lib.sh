# Helpers for the end-to-end tests: the real program in tmux at 80 x 25, typed to as a user
# types, its screens captured and compared. Sourced by the test scripts.
set -euo pipefail

binary=$(realpath "$1")
work=$(mktemp -d)
examples=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../examples")
screens_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/screens")
command -v tmux >/dev/null || { echo "tmux is missing"; exit 1; }
export TMUX_TMPDIR="$work/tmux"  # every server of these tests has its socket here
mkdir -p "$TMUX_TMPDIR"
socket=none
passed=0
failed=0
cleanup() {
  for server in "$TMUX_TMPDIR"/tmux-*/*; do [ -S "$server" ] && tmux -S "$server" kill-server 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

tmuxc() { tmux -L "$socket" "$@"; }
screen() { tmuxc capture-pane -p -t e2e; }

# A fresh terminal running an interactive shell in the directory of the test files.
start_shell() {
  tmuxc kill-server 2>/dev/null || true
  socket="e2e-$BASHPID-$RANDOM"  # a new server each time: no race with one going down
  tmuxc -f /dev/null new-session -d -s e2e -x 80 -y 25 -c "$work" \
    "env -u NO_COLOR LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=tmux-256color PS1='$ ' bash --norc --noprofile -i"
  tmuxc set-option -g window-size manual >/dev/null
  wait_for '$'
}

# Runs the program from the shell; its pid goes to $work/pid, its status and the terminal
# modes after it are printed when it ends. With "alone" the program is a command of its own,
# as job control wants it, and status_line prints them afterwards.
start_program() {
  start_shell
  local run="clear; echo BEFORE; bash -c 'echo \$\$ > pid; exec $binary' 2>err"
  if [ "${1:-}" = alone ]; then
    tmuxc send-keys -t e2e "clear; echo BEFORE" Enter
    wait_for BEFORE
    run="bash -c 'echo \$\$ > pid; exec $binary' 2>err"
  else
    run="$run; $(status_command)"
  fi
  tmuxc send-keys -t e2e "$run" Enter
  wait_for "Scrivere BI oppure TRI , use X to Exit?"
}

status_command() { echo "echo STATUS=\$?; stty -a | tr ' ;' '\n\n' | grep -xE -- '-?(echo|icanon)' | tr '\n' ' '; echo"; }
status_line() { tmuxc send-keys -t e2e "$(status_command)" Enter; }

# Waits until the text is on the screen and the screen has stopped changing.
wait_for() {
  local text=$1 previous="" current
  for _ in $(seq 1 400); do
    current=$(screen)
    if grep -qF -- "$text" <<<"$current" && [ "$current" = "$previous" ]; then return 0; fi
    previous=$current
    sleep 0.03
  done
  echo "timed out waiting for: $text"
  screen
  return 1
}

# Waits until the text is on the screen, moving or not.
wait_for_text() {
  for _ in $(seq 1 400); do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.03
  done
  echo "timed out waiting for: $1"
  screen
  return 1
}

# Runs the command until it succeeds, for at most $1 seconds: a deadline for a condition, never
# a fixed sleep, so that a busy machine only makes the wait longer.
wait_until() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# The process of this pid has ended (a name would also find the same command of another run).
gone() { ! kill -0 "$1" 2>/dev/null; }

type_keys() { tmuxc send-keys -t e2e -l -- "$1"; }
press() { tmuxc send-keys -t e2e "$@"; }

# The screen against tests/e2e/screens/NAME.txt, clock times masked; CENTROIDE_UPDATE_GOLDEN=1 writes it.
expect_screen() {
  local name=$1 actual
  actual=$(screen | sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/hh:mm:ss/g')
  if [ "${CENTROIDE_UPDATE_GOLDEN:-}" = 1 ]; then
    printf '%s\n' "$actual" > "$screens_dir/$name.txt"
    return 0
  fi
  if ! diff -u "$screens_dir/$name.txt" <(printf '%s\n' "$actual") >"$work/diff"; then
    echo "screen $name differs:"
    cat "$work/diff"
    return 1
  fi
}

expect_on_screen() {
  if ! screen | grep -qF -- "$1"; then
    echo "not on the screen: $1"
    screen
    return 1
  fi
}

# The terminal as tmux sees it: alternate screen, cursor shown, cursor keys in keypad mode.
expect_terminal_given_back() {
  local modes
  modes=$(tmuxc display-message -p -t e2e 'alternate=#{alternate_on} cursor=#{cursor_flag} keypad=#{keypad_cursor_flag}')
  [ "$modes" = "alternate=0 cursor=1 keypad=0" ] || { echo "terminal left with $modes"; return 1; }
}

# The program has ended with this status and given the terminal back: main screen, modes on.
expect_end() {
  local status=$1
  wait_for "STATUS=$status"
  # A line of its own: STATUS=1 is also the start of STATUS=141.
  screen | grep -qxF "STATUS=$status" || { echo "ended with $(screen | grep -o 'STATUS=[0-9]*')"; return 1; }
  expect_on_screen BEFORE
  expect_on_screen "icanon echo"
  expect_terminal_given_back
}

check() {  # check NAME FUNCTION: runs one case, counts it
  local name=$1
  shift
  local status
  set +e
  ( set -e; "$@" )  # outside any condition, so that set -e holds inside the case
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# The binary is built with AddressSanitizer, whose reserved memory no address-space limit admits.
# Not `ldd | grep -q`: under pipefail, grep leaving early can fail the pipe with SIGPIPE.
sanitized_binary() {
  case "$(ldd "$binary")" in *libasan*) return 0 ;; esac
  return 1
}
