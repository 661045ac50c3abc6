#!/usr/bin/env bash
# The real program in a real terminal: tmux at 80 x 25 types keys and reads the screen.
#   terminal_test.sh PATH-TO-KESTREL
set -u
. "$(dirname "$0")/stations.sh" "$1" terminal
# Whether the pane's terminal is in raw mode (no line editing, no echo) and shows the
# alternate screen: how the program must keep it while it runs.
taken_over() {
  local tty
  tty=$(tmux -L "$sock" display -p -t "k$st" '#{pane_tty}')
  stty -F "$tty" -a | grep -qw -- -icanon && stty -F "$tty" -a | grep -qw -- -echo &&
    [ "$(tmux -L "$sock" display -p -t "k$st" '#{alternate_on}')" = 1 ]
}

mkdir -p "$work/data"

# First start in an empty directory: the menu with its clock line, the files created.
start
wait_for "Main Menu"
wait_for "Today's Date:"
for f in ACCOUNTS.DAT ACCOUNTS.IX1 ACCOUNTS.IX2 DEFAULT.DAT DEFAULT.IX1; do
  [ -f "$work/data/$f" ] || fail "$f was not created"
done
screen | grep -qF "Version 1.30" || fail "no sign-on box"
# Help, and back.
keys F1
wait_for "The main menu. Choose what to do"
keys Escape
wait_gone "The main menu. Choose"
# Ctrl-Z where no shell with job control could continue it (the pane's command is a
# plain sh): a beep, and the program goes on in its screen, raw mode and all.
keys C-z
sleep 0.5
screen | grep -qF "Main Menu" || fail "Ctrl-Z without job control left the screen"
taken_over || fail "Ctrl-Z without job control left the terminal in cooked mode"
keys F1
wait_for "The main menu. Choose what to do"
keys Escape
wait_gone "The main menu. Choose"
# Esc on the menu changes nothing (apart from the clock line).
before=$(screen | head -24)
keys Escape
sleep 0.5
[ "$(screen | head -24)" = "$before" ] || fail "Esc changed the menu"
# Alt-X, N: the menu stays; Alt-X, Y: the program ends with status 0.
keys M-x
wait_for "Do You Really Want to Exit? (Y/N)"
keys n Enter
wait_gone "Do You Really Want"
keys M-x
wait_for "Do You Really Want to Exit? (Y/N)  N"
keys BSpace y Enter
status=$(wait_exit)
[ "$status" = "0" ] || fail "exit status $status after Alt-X Y"
next_server

# A terminal that is too small gets a notice until it is large enough.
start 70 20
wait_for "needs a terminal of at least 80 x 25"
tmux -L "$sock" resize-window -t "k$st" -x 80 -y 25 2>/dev/null || tmux -L "$sock" resize-pane -t "k$st" -x 80 -y 25
wait_for "Main Menu"
keys C-]
status=$(wait_exit)
[ "$status" = "0" ] || fail "exit status $status after Ctrl-]"
next_server

# Ctrl-Z gives the shell its terminal back; fg brings the screen back.
rm -f "$work/status$st"
tmux -L "$sock" new-session -d -s "k$st" -x 80 -y 25 "bash --norc --noprofile"
keys "cd '$work/data' && '$bin'" Enter
wait_for "Main Menu"
keys C-z
wait_for "Stopped"
keys "fg" Enter
wait_for "Main Menu"
taken_over || fail "after fg the terminal is not in raw mode on the alternate screen"
keys F1
wait_for "The main menu. Choose what to do"
keys Escape
wait_gone "The main menu. Choose"
keys C-]
wait_gone "Main Menu"
keys "echo \$? > '$work/status$st'" Enter  # the status of fg: the program's
status=$(wait_exit)
[ "$status" = "0" ] || fail "exit status $status after suspend and fg"
next_server

# A terminal that cannot show the screen (TERM dumb, empty or unset) is refused with a
# message and status 1, and left as it was.
tmux -L "$sock" new-session -d -s "k$st" -x 80 -y 25 \
  "cd '$work/data'; for t in 'TERM=dumb' 'TERM=' '-u TERM'; do env \$t '$bin' 2>>'$work/err'; echo \$? >> '$work/refused'; done; sleep 30"
for _ in $(seq 100); do [ -s "$work/refused" ] && [ "$(wc -l < "$work/refused")" = 3 ] && break; sleep 0.1; done
[ "$(cat "$work/refused" 2>/dev/null)" = "$(printf '1\n1\n1')" ] || fail "exit status $(cat "$work/refused" 2>/dev/null) for an unusable TERM"
[ "$(grep -c "cannot show the full-screen display" "$work/err")" = 3 ] || fail "no message for an unusable TERM: $(cat "$work/err")"
[ "$(tmux -L "$sock" display -p -t "k$st" '#{alternate_on}')" = 0 ] || fail "an unusable TERM got the alternate screen"
next_server

# A locale that is not UTF-8 (C is ASCII, and Latin-1): the boxes come in the
# terminal's line-drawing set (tmux shows its characters as l, q, k, x, m, j), never as
# '?' or as the bytes of UTF-8.
for loc in C en_US.ISO-8859-1; do
  rm -f "$work/status$st"
  tmux -L "$sock" new-session -d -s "k$st" -x 80 -y 25 \
    "cd '$work/data' && LC_ALL=$loc LANG=$loc '$bin'; echo \$? > '$work/status$st'; sleep 30"
  wait_for "Main Menu"
  screen | grep -qF "lqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqk" || fail "no boxes in the line-drawing set in $loc"
  screen | grep -qE '\?\?\?|â' && fail "boxes drawn as '?' or UTF-8 bytes in $loc"
  keys C-]
  status=$(wait_exit)
  [ "$status" = "0" ] || fail "exit status $status in $loc"
  next_server
done

# Set Up Funds on an empty directory: two funds added, a NAV updated; Configure.
rm -rf "$work/data" && mkdir -p "$work/data"
start
wait_for "Main Menu"
keys S
wait_for "Fund Entry/Edit Form"
keys "Growth Fund" Enter "grow" Enter
wait_for "Growth Fund"
keys Insert
wait_for "Record will be Added"
keys "Alpha Income" Enter "alpha" Enter
wait_for "Alpha Income"
keys C-u
wait_for "Enter New NAV for Fund"
keys "12.5" Enter
wait_for '$12.50'
screen | grep -q 'Alpha Income  *\$12.50↑' || fail "no NAV and marker in the list"
# The search text shows its cursor after it, also once the clock line has changed.
cursor() { tmux -L "$sock" display -p -t "k$st" '#{cursor_flag} #{cursor_y} #{cursor_x}'; }
keys G
sleep 0.3
at=$(cursor)
[ "${at%% *}" = 1 ] || fail "no cursor in the search text ($at)"
sleep 1.5
[ "$(cursor)" = "$at" ] || fail "the clock line moved or hid the search cursor: $at, then $(cursor)"
keys BSpace
keys Escape
wait_for "Main Menu"
keys C
wait_for "Please Select Output Device!"
keys Down Down Enter
wait_for "Your Current Output Display"
wait_for "LPT1"
keys Escape
wait_for "Main Menu"
keys C-]
status=$(wait_exit)
[ "$status" = "0" ] || fail "exit status $status after Set Up Funds and Configure"
echo "PASS"
