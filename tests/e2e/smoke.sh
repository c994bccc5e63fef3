#!/usr/bin/env bash
# The real program in a real terminal: tmux at 80 x 25, the first screen, then "x" ends it.
set -euo pipefail
binary=$(realpath "$1")
command -v tmux >/dev/null || { echo "tmux is missing"; exit 1; }
socket="centroide-smoke-$$"
work=$(mktemp -d)
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

screen() { tmux -L "$socket" capture-pane -p -t smoke; }
wait_for() {  # waits until the screen shows the text, or fails after 10 s
  for _ in $(seq 1 200); do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.05
  done
  echo "timed out waiting for: $1"; screen; exit 1
}

tmux -L "$socket" -f /dev/null new-session -d -s smoke -x 80 -y 25 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=tmux-256color bash --norc --noprofile"
tmux -L "$socket" send-keys -t smoke "echo BEFORE; $binary; echo STATUS=\$?" Enter
wait_for "Scrivere BI oppure TRI , use X to Exit?"
screen | grep -qF "Centroide di un insiemi di punti bidimensionale o tridimensionale v. 0.9"
screen | grep -qF "│ Insieme BIdimensionale  │ Filename = 12345678.abc │                          │"
screen | grep -qF "│ Numero di punti = 0     │ Numero di linee = 0     │ Incremento = 0           │"
if screen | grep -qF BEFORE; then echo "the program did not take the alternate screen"; exit 1; fi
tmux -L "$socket" send-keys -t smoke x Enter
wait_for "STATUS=0"
screen | grep -qF BEFORE || { echo "the terminal was not given back"; screen; exit 1; }
echo "1 passed, 0 failed"
