# shellcheck shell=bash
# What the end-to-end scripts share: stations of the program in tmux at 80 x 25 on one data
# directory, keys typed with send-keys and the screen read with capture-pane. Sourced by a
# script with the program's path as its first argument:
#   . "$(dirname "$0")/stations.sh" "$1" NAME
# NAME tells its tmux server apart. A script may define on_failure (more to print when a
# check fails) and on_start (run after a station started).
bin=$(realpath "$1")  # the program runs in the data directory
command -v tmux >/dev/null || { echo "tmux is not installed (tools/deps installs it)"; exit 1; }
# Screen columns are counted in characters: the frames are not ASCII.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
data="$work/data"
name=$2
sock="kestrel-e2e-$name-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null; rm -rf "$work"' EXIT
# A tmux server of its own for the next scenario (the stations of this one end with it): a
# new server on the socket of one just killed can meet it still shutting down.
servers=0
next_server() {
  tmux -L "$sock" kill-server 2>/dev/null
  servers=$((servers + 1))
  sock="kestrel-e2e-$name-$$-$servers"
}
# The station that the helpers below read and type at: its tmux session is k1, k2, ...
st=1
on() { st=$1; }
screen() { tmux -L "$sock" capture-pane -t "k$st" -p; }
fail() {
  echo "FAIL (station $st): $*"
  for s in 1 2; do
    tmux -L "$sock" has-session -t "k$s" 2>/dev/null || continue
    echo "--- screen of station $s:"
    tmux -L "$sock" capture-pane -t "k$s" -p
  done
  declare -F on_failure >/dev/null && on_failure
  exit 1
}
keys() { tmux -L "$sock" send-keys -t "k$st" "$@"; }
# Starts the program in the data directory, in a terminal of 80 x 25 or of the size given
# (COLUMNS ROWS).
start() {
  rm -f "$work/status$st"
  tmux -L "$sock" new-session -d -s "k$st" -x "${1:-80}" -y "${2:-25}" \
    "cd '$data' && '$bin'; echo \$? > '$work/status$st'; sleep 30"
  if declare -F on_start >/dev/null; then on_start; fi
}
wait_exit() {
  for _ in $(seq 100); do [ -s "$work/status$st" ] && { cat "$work/status$st"; return 0; }; sleep 0.1; done
  fail "the program did not end"
}
# Polls a check for up to 10 s (a shorter time given as "-t TENTHS"); true once it holds.
until_true() {
  local n=100
  [ "$1" = -t ] && { n=$2; shift 2; }
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
shows() { screen | grep -qF -- "$1"; }
wait_for() { until_true shows "$1" || fail "the screen never showed: $1"; }
hides() { ! shows "$1"; }
wait_gone() { until_true hides "$1" || fail "the screen still shows: $1"; }
# A line of the registry browser's transaction list as its columns place it: action at 4,
# date at 10 (8 wide), amount at 21 (14), NAV at 39 (9), shares at 50 (11), value (the
# amount again) at 66 (14).
list_line() { printf '   %s     %8s   %14s    %9s  %11s     %14s' "$1" "$2" "$3" "$4" "$5" "$3"; }
