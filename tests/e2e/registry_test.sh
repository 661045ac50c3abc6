#!/usr/bin/env bash
# shellcheck disable=SC2016  # the dollar amounts in single quotes are the texts shown
# "Access Fund" in a real terminal: tmux at 80 x 25 types keys and reads the screen of two
# stations, two processes of the program on one data directory.
#   registry_test.sh PATH-TO-KESTREL
set -u
. "$(dirname "$0")/stations.sh" "$1" registry
# Row R of the screen, padded with blanks to 80 columns.
row() {
  local line
  line=$(screen | sed -n "${1}p")
  while [ "${#line}" -lt 80 ]; do line+=" "; done
  printf '%s' "$line"
}
# Whether row R shows TEXT right-aligned in the W columns starting at column C.
at() {
  local line want
  line=$(row "$1")
  want=$(printf "%${3}s" "$4")
  [ "${line:$(($2 - 1)):$3}" = "$want" ]
}
expect_at() { until_true at "$@" || fail "row $1, column $2 (width $3) does not show '$4'"; }
# The list line on screen row R (4 to 17) is this transaction.
lists() { [ "$(row "$1" | sed 's/ *$//')" = "$(list_line "${@:2}")" ]; }
expect_line() { until_true lists "$@" || fail "row $1 is not the transaction: $(list_line "${@:2}")"; }
# The list line (1 to 14) under the selection bar: the colour changes at column 3 of it.
bar_line() {
  tmux -L "$sock" capture-pane -t "k$st" -p -e | sed -n 4,17p |
    grep -nE $'^(\e\\[[0-9;]*m)*  \e\\[' | cut -d: -f1
}
bar_on() { [ "$(bar_line)" = "$1" ]; }
expect_bar() { until_true bar_on "$1" || fail "the selection bar is on list line $(bar_line), not $1"; }
# The fund list's line of the test fund: NAV with its marker, shares, value.
fund_line() { shows "$(printf '║ Test Fund %32s %14s %14s ║' "$1" "$2" "$3")"; }

mkdir -p "$work/data"
reg="$work/data/tst_____"  # named by the abbreviation, filled to 8 characters with '_'

# 1. A fund added in Set Up Funds; Access Fund picks it: its registry is created and the
#    transaction form opens at once on the empty registry.
on 1
start
wait_for "Main Menu"
keys S
wait_for "Fund Entry/Edit Form"
keys "Test Fund" Enter "tst" Enter
wait_for "Test Fund"
keys Escape
wait_for "Main Menu"
[ -e "$reg.DAT" ] && fail "the registry exists before the fund was accessed"
keys A
wait_for "Select Mutual Funds"
shows "Enter Fund to Access:" || fail "no fund prompt over the picker"
keys Enter
wait_for "Transaction Entry Form"
wait_for "Record will be Added"
for f in "$reg.DAT" "$reg.IX1"; do [ -f "$f" ] || fail "${f##*/} was not created"; done
shows "Enter Fund to Access:  Test Fund" || fail "the browser's first row does not name the fund"

# 2. Three transactions, entered out of date order. A NAV typed: the shares are
#    500.01 / 4.00 = 125.0025, rounded half away from zero to 125.003.
keys "01/15/92" Enter Enter "500.01" Enter "4" Enter
wait_for "I will Calculate Shares!"
wait_for "SHARES     :   125.003"
keys Enter
expect_line 4 D " 1/15/92" '$500.01' '$4.00' 125.003
# NAV left 0 and the shares typed: the NAV is 1,000.40 / 80 = 12.505, so 12.51. (The form
# writes as soon as the shares are completed, so its message is never on the terminal.)
keys Insert
wait_for "Record will be Added"
keys "03/10/92" Enter Enter "1000.40" Enter Enter "80" Enter
expect_line 5 D " 3/10/92" '$1,000.40' '$12.51' 80.000
# A withdrawal of 250.00 at 6.40: stored -250.00 and -39.0625, so -39.063 shares; the form
# shows both without sign.
keys Insert
wait_for "Record will be Added"
keys "02/20/92" Enter Down Enter "250" Enter "6.40" Enter
wait_for "I will Calculate Shares!"
wait_for "SHARES     :    39.063"
wait_for 'TRANSACTION:      $250.00'
keys Enter
# The list in date order, the withdrawal with its minus signs; the bar on the new one.
expect_line 4 D " 1/15/92" '$500.01' '$4.00' 125.003
expect_line 5 W " 2/20/92" '$-250.00' '$6.40' -39.063
expect_line 6 D " 3/10/92" '$1,000.40' '$12.51' 80.000
expect_bar 2
# The breakdown: purchases 500.01 + 1,000.40; dollars in fund less the 250.00 withdrawn;
# shares 125.003 + 80.000 - 39.063; the fund's NAV is the first transaction's, 4.00, so the
# cash value is 4.00 x 165.940 = 663.76; gain 663.76 - 1,500.41 = -836.65, growth
# -836.65 / 1,500.41 = -55.7614...%.
expect_at 19 67 13 '$1,500.41'
expect_at 20 67 13 ''
expect_at 21 67 13 '$1,250.41'
expect_at 22 15 9 '$4.00'
expect_at 22 40 13 '165.940'
expect_at 22 67 13 '$663.76'
expect_at 20 16 14 '$-836.65'
expect_at 20 5 7 '-55.76'

# 3. Fourteen interest payments of 10.00 at 4.00 (2.500 shares each), typed ahead without
#    waiting: 17 transactions, more than one page.
for d in 01 02 03 04 05 06 07 08 09 10 11 12 13 14; do
  keys Insert "04/$d/92" Enter Down Down Enter "10" Enter "4" Enter Enter
done
# The last one added, on the last page, which stays full: the fourteen payments.
expect_line 17 I " 4/14/92" '$10.00' '$4.00' 2.500
expect_line 4 I " 4/01/92" '$10.00' '$4.00' 2.500
expect_bar 14
expect_at 20 67 13 '$140.00'
expect_at 21 67 13 '$1,390.41'
expect_at 22 40 13 '200.940'
expect_at 22 67 13 '$803.76'
expect_at 20 5 7 '-46.43'
# Find Date, typed at once: the page and the bar go to the first transaction on or after
# the date; the page stays full, so near the end the last page shows. Ctrl-PgUp or
# Ctrl-PgDn before each search clears the text typed for the one before.
# Cases: key before, text typed, text shown, first transaction of the page, bar line.
first_page() { expect_line 4 D " 1/15/92" '$500.01' '$4.00' 125.003; }
last_page() { expect_line 4 I " 4/01/92" '$10.00' '$4.00' 2.500; }
from_february() { expect_line 4 W " 2/20/92" '$-250.00' '$6.40' -39.063; }
from_march() { expect_line 4 D " 3/10/92" '$1,000.40' '$12.51' 80.000; }
while read -r before typed text page line; do
  keys "$before"
  if [ "$before" = C-PageUp ]; then first_page; expect_bar 1; else last_page; expect_bar 14; fi
  keys "$typed"
  expect_at 24 14 8 "$(printf '%-8s' "$text")"
  $page
  expect_bar "$line"
done <<'EOF'
C-PageUp 04/13/92 04/13/92 last_page 13
C-PageDown 03/01/929 03/01/92 from_march 1
C-PageUp 1/1/2030 1/1/2030 last_page 14
C-PageDown 02/01/92 02/01/92 from_february 1
EOF
# A Find Date on or before the first transaction (its own date, or earlier) shows the
# first page with the bar on that transaction.
for typed in 01/15/92 1/1/80; do
  keys C-PageDown
  last_page
  keys "$typed"
  expect_at 24 14 8 "$(printf '%-8s' "$typed")"
  if ! until_true -t 30 lists 4 D " 1/15/92" '$500.01' '$4.00' 125.003 || ! bar_on 1; then
    fail "Find Date $typed: the page does not start at the first transaction (1/15/92) with the bar on it"
  fi
done
keys C-PageUp
first_page

# 4. Esc leaves for the main menu; the fund keeps the registry's total shares, and its
#    value is NAV x shares.
keys Escape
wait_for "Main Menu"
keys S
wait_for "Available Mutual Fund Accounts"
until_true fund_line '$4.00=' 200.940 '$803.76' || fail "the fund does not show 200.940 shares worth \$803.76"
keys Escape
wait_for "Main Menu"

# 5. Two stations in the same fund's registry. Station 1 enters it first.
keys A
wait_for "Select Mutual Funds"
keys Enter
first_page
expect_at 22 40 13 '200.940'
on 2
start
wait_for "Main Menu"
keys A
wait_for "Select Mutual Funds"
wait_for "Enter Fund to Access:"
keys Enter
first_page
# Station 2 sets the fund's NAV to 12.35 and adds a deposit of 1,004.79 at 12.35: 81.3595...
# rounds to 81.360 shares. Total 282.300 shares, worth 12.35 x 282.300 = 3,486.405, so
# 3,486.41; purchases 1,500.41 + 1,004.79.
keys C-u
expect_at 22 15 9 ''  # the NAV prompt, laid over the NAV, starts blank
keys "12.35" Enter
expect_at 22 15 9 '$12.35'
keys Insert
wait_for "Record will be Added"
keys "05/01/92" Enter Enter "1004.79" Enter "12.35" Enter
wait_for "I will Calculate Shares!"
wait_for "SHARES     :    81.360"
keys Enter
expect_line 17 D " 5/01/92" '$1,004.79' '$12.35' 81.360
expect_bar 14
expect_at 19 67 13 '$2,505.20'
expect_at 21 67 13 '$2,395.20'
expect_at 22 40 13 '282.300'
expect_at 22 67 13 '$3,486.41'
# Station 1 rebuilds its page (the last page) and sees station 2's deposit, in the list
# and in its figures.
on 1
keys C-PageDown
expect_line 17 D " 5/01/92" '$1,004.79' '$12.35' 81.360
expect_line 4 I " 4/02/92" '$10.00' '$4.00' 2.500
expect_bar 14
expect_at 19 67 13 '$2,505.20'
expect_at 21 67 13 '$2,395.20'
expect_at 22 40 13 '282.300'
# Station 1 leaves first: the fund holds the registry's total, both stations' transactions,
# and keeps the NAV that station 2 set (the marker "=": the deposit did not move it).
keys Escape
wait_for "Main Menu"
keys S
wait_for "Available Mutual Fund Accounts"
until_true fund_line '$12.35=' 282.300 '$3,486.41' ||
  fail "after station 1 left, the fund does not show 282.300 shares at \$12.35 worth \$3,486.41"
keys Escape
wait_for "Main Menu"
# Then station 2 leaves: the same.
on 2
keys Escape
wait_for "Main Menu"
keys S
wait_for "Available Mutual Fund Accounts"
until_true fund_line '$12.35=' 282.300 '$3,486.41' ||
  fail "after both left, the fund does not show 282.300 shares at \$12.35 worth \$3,486.41"
keys Escape
wait_for "Main Menu"

# 6. The returns: Ctrl-R in the registry browser shows the fund's window with its chart
#    of block characters, Esc closes it; Ctrl-R in the fund list shows every fund's line
#    and the total.
on 1
keys A
wait_for "Select Mutual Funds"
keys Enter
wait_for "BREAKDOWN"
keys C-r
wait_for "Returns: Test Fund"
shows "$(printf 'Value at the end %28s' '$3,486.41')" || fail "the returns window's end value"
shows "█ value    ▀ money put in" || fail "no chart legend in the returns window"
shows "████" || fail "no chart bars in the returns window"
keys Escape
until_true sh -c '! tmux -L "$0" capture-pane -t "k$1" -p | grep -q "Returns: "' "$sock" "$st" ||
  fail "Esc did not close the returns window"
shows "BREAKDOWN" || fail "the registry browser is not back after the returns window"
keys Escape
wait_for "Main Menu"
keys S
wait_for "Available Mutual Fund Accounts"
keys C-r
wait_for "Returns of the Funds"
shows "$(printf '║ Test Fund%30s' '$3,486.41')" || fail "the fund's line in the returns of the funds"
shows "$(printf '║ All funds%30s' '$3,486.41')" || fail "the total line in the returns of the funds"
keys Escape
wait_for "Available Mutual Fund Accounts"
keys Escape
wait_for "Main Menu"

# 7. Both programs end with status 0 (Ctrl-] is Ctrl-Esc on the main menu).
for s in 1 2; do
  on "$s"
  keys C-]
  status=$(wait_exit)
  [ "$status" = "0" ] || fail "exit status $status after Ctrl-]"
done

echo "PASS"
