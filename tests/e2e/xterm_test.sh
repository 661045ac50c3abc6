#!/usr/bin/env bash
# The real program in tmux inside a real xterm on a virtual X server, typed into by
# xdotool as a person types: xterm's Alt (eight-bit by default, which tmux passes on as
# a letter), two quick Escs that tmux delivers in one read, and tmux's status line that
# leaves a pane one row short. Exits 77 (skipped) only where no X server can run.
#   xterm_test.sh PATH-TO-KESTREL
set -u
bin=$1
for tool in Xvfb xterm xdotool tmux; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (tools/deps installs it)"; exit 1; }
done
work=$(mktemp -d)
sock="kestrel-xterm-$$"
xvfb_pid="" xterm_pid=""
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null
  [ -n "$xterm_pid" ] && kill "$xterm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- screen:"; tmux -L "$sock" capture-pane -t k -p 2>/dev/null; exit 1; }
screen() { tmux -L "$sock" capture-pane -t k -p; }
wait_for() {
  for _ in $(seq 100); do screen 2>/dev/null | grep -qF -- "$1" && return 0; sleep 0.1; done
  fail "the screen never showed: $1"
}
wait_gone() {
  for _ in $(seq 100); do screen | grep -qF -- "$1" || return 0; sleep 0.1; done
  fail "the screen still shows: $1"
}

# A display of its own: Xvfb picks a free number and writes it to the descriptor given.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "SKIPPED: no X server can run here: $(tail -n 3 "$work/xvfb.log")"
  exit 77
fi
export DISPLAY=":$(cat "$work/display")"
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "the X server on $DISPLAY does not answer: $(tail -n 3 "$work/xvfb.log")"
# Starts an xterm with the given environment and arguments; its window in $window. An
# xterm that could not reach the display (a busy machine) is started once more.
start_xterm() {
  local try
  for try in 1 2; do
    env "$@" >"$work/xterm.log" 2>&1 &
    xterm_pid=$!
    window=""
    for _ in $(seq 100); do
      window=$(xdotool search --onlyvisible --pid "$xterm_pid" 2>/dev/null | head -n 1)
      [ -n "$window" ] && return 0
      kill -0 "$xterm_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xterm_pid" 2>/dev/null
    echo "xterm on $DISPLAY, try $try: $(cat "$work/xterm.log")"
  done
  fail "no xterm window on $DISPLAY: $(cat "$work/xterm.log"); the X server: $(tail -n 3 "$work/xvfb.log")"
}
type_keys() { xdotool windowfocus --sync "$window" key --delay 30 "$@"; }

# xterm as it comes (its Alt sets the eighth bit), 80 x 25 in a UTF-8 locale, running
# tmux with its status line on: the pane is 80 x 24.
mkdir -p "$work/data"
cat >"$work/tmux.conf" <<CONF
set -g status on
set -g escape-time 500
CONF
start_xterm LANG=C.UTF-8 LC_ALL=C.UTF-8 xterm -geometry 80x25 -e tmux -L "$sock" \
  -f "$work/tmux.conf" new-session -s k "cd '$work/data' && '$bin'; echo \$? > '$work/status'; sleep 60"

# The status line takes a row: the notice says what to do, wrapped between words, so
# that its lines joined by blanks are its text (a word cut in two would hold a blank).
wait_for "needs a terminal of at least 80 x 25; this one is 80 x 24."
expected="KESTREL needs a terminal of at least 80 x 25; this one is 80 x 24. Please make the \
window larger. Inside tmux its status line takes a row: make the window 26 rows high, or \
turn the status line off (tmux set status off)."
joined=$(screen | sed -e '/^ *$/d' -e 's/ *$//' | paste -sd ' ')
[ "$joined" = "$expected" ] || fail "the notice reads: $joined"
tmux -L "$sock" set -g status off
wait_for "Main Menu"

# Alt-X from xterm's keyboard: tmux passes on xterm's eight-bit Alt as a letter, which is
# no key; Ctrl-X, its chord, asks the exit question.
type_keys alt+x
sleep 0.5
screen | grep -qF "Do You Really Want to Exit?" && fail "xterm's eight-bit Alt-X took a key for Alt-X"
type_keys ctrl+x
wait_for "Do You Really Want to Exit? (Y/N)"
type_keys Escape
wait_gone "Do You Really Want"

# Two quick Escs arrive in one read through tmux: two Escs on the main menu, never a
# Ctrl-Esc that ends the program.
type_keys Escape Escape
sleep 1
[ -s "$work/status" ] && fail "two quick Escs ended the program"
screen | grep -qF "Main Menu" || fail "two quick Escs left the main menu"

type_keys ctrl+x
wait_for "Do You Really Want to Exit? (Y/N)"
type_keys BackSpace y Return
for _ in $(seq 100); do [ -s "$work/status" ] && break; sleep 0.1; done
[ "$(cat "$work/status" 2>/dev/null)" = 0 ] || fail "no exit with status 0 after Ctrl-X Y"
tmux -L "$sock" kill-server 2>/dev/null
wait "$xterm_pid" 2>/dev/null
xterm_pid=""

# In xterm itself the program turns on "meta sends escape": Alt-X asks the exit question
# at once. After the program the setting is as it was: Alt-x is the eight-bit byte again
# (0xf8 in this Latin-1 xterm), as a shell reading raw bytes sees.
start_xterm LANG=en_US.ISO-8859-1 LC_ALL=en_US.ISO-8859-1 xterm -geometry 80x25 -e sh -c \
  "cd '$work/data' && '$bin'; echo \$? > '$work/status2'; stty raw -echo; head -c 1 | od -An -tx1 > '$work/after'; sleep 5"
sleep 1.5  # the program's start: its files and screen
type_keys alt+x
sleep 0.5
type_keys BackSpace y Return
for _ in $(seq 100); do [ -s "$work/status2" ] && break; sleep 0.1; done
[ "$(cat "$work/status2" 2>/dev/null)" = 0 ] || fail "Alt-X Y in xterm did not end the program"
sleep 0.5
type_keys alt+x
for _ in $(seq 50); do [ -s "$work/after" ] && break; sleep 0.1; done
[ "$(tr -d ' \n' <"$work/after" 2>/dev/null)" = f8 ] ||
  fail "xterm's Alt was not given back as it was: Alt-x sent '$(cat "$work/after" 2>/dev/null)'"
echo "PASS"
