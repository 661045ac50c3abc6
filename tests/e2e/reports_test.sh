#!/usr/bin/env bash
# shellcheck disable=SC2016  # the dollar amounts in single quotes are the texts shown
# The three reports in a real terminal: tmux at 80 x 25 types keys and reads the screen. On
# the console a report goes to the station's report file and the viewer shows it; on NUL it
# runs and nothing is kept.
#   reports_test.sh PATH-TO-KESTREL
set -u
. "$(dirname "$0")/stations.sh" "$1" reports
on_failure() {
  echo "--- data directory:"
  ls "$data"
}
# Everything the program writes to the terminal, to find a notice that is only on the
# screen for an instant.
on_start() { tmux -L "$sock" pipe-pane -t "k$st" -o "cat >> '$work/output'"; }
# Rows 1 to 23, the viewer's page of report lines, are the lines in the file $work/page
# (missing lines blank), and row 24 is the viewer's prompt.
prompt="Press any key to continue                                       Ctrl-Esc to Exit"
page_is() {
  local rows
  rows=$(screen | head -24 | sed 's/ *$//')
  [ "$rows" = "$(cat "$work/page"; for _ in $(seq $((23 - $(wc -l < "$work/page")))); do echo; done; echo "$prompt")" ]
}
# Expects the lines given (one an argument) on rows 1 to 23 of the viewer.
expect_page() {
  printf '%s\n' "$@" | sed 's/ *$//' > "$work/page"
  until_true page_is || {
    echo "--- expected rows 1-24:"
    cat "$work/page"
    fail "the viewer does not show the expected page"
  }
}
# The station's report files in the data directory.
report_files() { find "$data" -maxdepth 1 -name 'KSTEMP*' -printf '%f\n'; }
# While the viewer is open: one report file of this station, none of the shared name.
one_report_file() {
  local files
  files=$(report_files)
  if [ "$(printf '%s\n' "$files" | wc -l)" != 1 ] || ! printf '%s\n' "$files" | grep -qxE 'KSTEMP-.+\.TMP'; then
    fail "not one report file of the station while the viewer is open: $(printf '%s ' "$files")"
  fi
}
no_report_file() { [ -z "$(report_files)" ] || fail "a report file is left: $(report_files | tr '\n' ' ')"; }
# What the program has written to the terminal since the last mark, and whether it holds a text.
mark() { written=$(stat -c %s "$work/output"); }
since() { tail -c +$((written + 1)) "$work/output"; }
wrote() { since | grep -qaF -- "$1"; }
main_menu() { wait_for "Mutual Fund Holdings, Registry and Reports"; wait_for "Access Fund"; }
# A date as the reports print it: mm/dd/yy with a blank for the leading zero of the month.
report_date() { printf '%2d/%s' "$(date -d "$1" +%-m)" "$(date -d "$1" +%d/%y)"; }
dashes78=$(printf -- '-%.0s' $(seq 78))
dashes80=$(printf -- '-%.0s' $(seq 80))

mkdir -p "$data"
start
main_menu

# Two funds, in Set Up Funds.
keys S
wait_for "Fund Entry/Edit Form"
keys "Growth Fund" Enter "grow" Enter
wait_for "Growth Fund"
keys Insert
wait_for "Record will be Added"
keys "Alpha Income" Enter "alpha" Enter
wait_for "Alpha Income"
keys Escape
main_menu
# Alpha Income (the first in the picker): one deposit of 1,000.00 at 12.50, 80 shares; the
# first transaction sets the fund's NAV.
keys A
wait_for "Select Mutual Funds"
keys Enter
wait_for "Transaction Entry Form"
keys "06/01/92" Enter Enter "1000" Enter "12.5" Enter
wait_for "I will Calculate Shares!"
keys Enter
wait_for "$(list_line D ' 6/01/92' '$1,000.00' '$12.50' 80.000)"
keys Escape
main_menu
# Growth Fund: deposits, a withdrawal and an interest payment, typed out of date order.
# Shares: 125 - 20 + 50 + 2 + 50 + 20 = 227.000; the fund's NAV stays the first one's, 4.00.
keys A
wait_for "Select Mutual Funds"
keys Down Enter
wait_for "Transaction Entry Form"
keys "01/15/92" Enter Enter "500" Enter "4" Enter
wait_for "I will Calculate Shares!"
keys Enter
# Action keys: Deposit is the first item, Withdraw one down, Interest two.
while read -r date action amount nav; do
  keys Insert "$date" Enter
  case $action in
    W) keys Down ;;
    I) keys Down Down ;;
  esac
  keys Enter "$amount" Enter "$nav" Enter Enter
done <<'EOF'
05/01/92 D 120 6
02/20/92 W 100 5
04/05/92 D 300 6
03/10/92 D 250 5
03/20/92 I 10 5
EOF
wait_for "$(list_line D ' 5/01/92' '$120.00' '$6.00' 20.000)"
wait_for ' Current NAV:     $4.00  Total Shares:       227.000  Cash Value:       $908.00'
keys Escape
main_menu

# The output device: the console (an empty list opens the form at once; CON is its first item).
keys C
wait_for "Please Select Output Device!"
keys Enter
wait_for "Your Current Output Display"
wait_for "║                         CON                        ║"
keys Escape
main_menu

# 1. Totals on the console: the viewer first shows only its prompt; then page 1 of the
#    report, 23 lines a key: every fund by name with NAV, shares and value, and the total.
today=$(report_date now)
keys T
expect_page
one_report_file
keys Space
expect_page \
  "$(printf '%18s%s  %8s' '' 'Available Mutual Funds as of Date:' "$today")" \
  '' \
  '    NAME                                 NAV         SHARES            Value' \
  " $dashes78" \
  "$(printf '    %-30s %9s  %13s   %14s' 'Alpha Income' '$12.50' '80.000' '$1,000.00')" \
  "$(printf '    %-30s %9s  %13s   %14s' 'Growth Fund' '$4.00' '227.000' '$908.00')" \
  " $dashes78" \
  "$(printf '%31s%s    %16s' '' 'All Accounts Total Value:' '$1,908.00')"
# The page is 59 lines: the body is filled with empty lines up to the footer, the page
# number, and the form feed that ends the file (shown as its character) on the last line.
keys Space
expect_page
keys Space
expect_page '' '' '' '' '' '' '' '' '' '' '' '' '                                    PAGE   1' '♀'
one_report_file
# One more key after the last lines: the viewer ends, the report file is removed.
keys Space
main_menu
no_report_file

# 2. Registry of the fund with transactions (the picker starts at the fund last chosen, Growth
#    Fund): every transaction in date order, the fund's NAV, total shares and their value at
#    that NAV (227.000 x 4.00).
reg_line() { printf '   %s     %8s        %14s               %9s    %11s' "$@"; }
today=$(report_date now)
keys R
wait_for "Select Mutual Funds"
wait_for "Enter Fund to Access:  Growth Fund"
keys Enter
expect_page
one_report_file
keys Space
expect_page \
  "$(printf '%25s%s' '' 'Registry for Fund:  Growth Fund')" \
  '' \
  "$(printf '%33s%s  %8s' '' 'Date:' "$today")" \
  '' \
  ' ACTION    DATE             TRANSACTION                     NAV         SHARES' \
  " $dashes78" \
  "$(reg_line D ' 1/15/92' '$500.00' '$4.00' '125.000')" \
  "$(reg_line W ' 2/20/92' '$-100.00' '$5.00' '-20.000')" \
  "$(reg_line D ' 3/10/92' '$250.00' '$5.00' '50.000')" \
  "$(reg_line I ' 3/20/92' '$10.00' '$5.00' '2.000')" \
  "$(reg_line D ' 4/05/92' '$300.00' '$6.00' '50.000')" \
  "$(reg_line D ' 5/01/92' '$120.00' '$6.00' '20.000')" \
  " $dashes78" \
  "$(printf '   NAV:%15s%9s' '' '$4.00')" \
  "$(printf '   Total Shares:  %13s                %s  %17s' '227.000' 'Total Value:' '$908.00')"
keys Space Space Space
main_menu
no_report_file

# 3. Breakdowns: the form opens the fund picker at once; Deposit (the first type) from 3/10/92
#    through 4/05/92. Listed: the deposits on both limit dates; not the deposits before and
#    after, nor the withdrawal and the interest inside the range.
keys B
wait_for "Select Data to Develop Report:"
wait_for "Select Mutual Funds"
keys Enter
wait_for "1. Fund:  Growth Fund"
wait_for "2. Which Transaction Type?:"
keys Enter
wait_for "3. Report Start Date:"
keys "03/10/92" Enter
wait_for "3. Report Start Date:   3/10/92"
keys "04/05/92" Enter
expect_page
one_report_file
keys Space
sort_line() { printf '      %8s        %9s            %11s       %14s' "$@"; }
expect_page \
  "$(printf '%21s%s' '' 'Report on Deposit for Fund Growth Fund')" \
  '' \
  "$(printf '%21s%s  %8s %s %8s' '' 'Date Range:' ' 3/10/92' 'Through' ' 4/05/92')" \
  '' \
  '' \
  '        DATE                NAV                 SHARES          TRANSACTION' \
  "$dashes80" \
  "$(sort_line ' 3/10/92' '$5.00' '50.000' '$250.00')" \
  "$(sort_line ' 4/05/92' '$6.00' '50.000' '$300.00')" \
  "$dashes80" \
  "$(printf '      %s %9s           %s %-12s %17s' 'Current NAV:' '$4.00' 'Total' 'Deposit' '$550.00')"
keys Space Space Space
main_menu
no_report_file

# 4. Ctrl-Esc (Ctrl-] on the terminal) at a page boundary of the viewer: on its first screen
#    (nothing of the report shown yet), or after page 1. The main menu is back and the report
#    file is removed. Cases: menu key, keys before Ctrl-Esc, what the viewer shows then.
while read -r report before seen; do
  keys "$report"
  [ "$report" = R ] && { wait_for "Select Mutual Funds"; keys Enter; }
  expect_page
  one_report_file
  if [ "$before" != - ]; then
    keys "$before"
    wait_for "$seen"
  fi
  keys C-]
  main_menu
  no_report_file
done <<'EOF'
T - -
R Space Total Shares:
EOF
# On the console no printing notice is shown.
grep -qF "Printing...." "$work/output" && fail "a report on the console showed the printing notice"

# Ctrl-Esc typed with the menu key is found by the check between bands: the report stops after
# its first fund, its page closed with the footer; no viewer; the report file stays as written.
mark
keys T C-]
until_true wrote "Access Fund" || fail "the main menu was not drawn again after Totals and Ctrl-Esc"
main_menu
wrote "Press any key to continue" && fail "the viewer opened for a report cancelled while printing"
one_report_file
left="$data/$(report_files)"
grep -qF "Alpha Income" "$left" || fail "the cancelled report does not hold its first fund"
grep -qF -e "Growth Fund" -e "All Accounts Total Value:" "$left" && fail "the report went on after Ctrl-Esc"
cmp -s <(tail -c 13 "$left") <(printf 'PAGE   1\r\n\r\f\r') ||
  fail "the cancelled report does not end with the page footer: $(tail -c 13 "$left" | od -An -c)"
rm "$left"

# 5. The device NUL (the fifth item of the first column): Totals shows the printing notice,
#    runs to its end and returns to the main menu; nothing is written in the data directory.
keys C
wait_for "Your Current Output Display"
keys Enter
wait_for "Please Select Output Device!"
keys Down Down Down Down Enter
wait_for "║                         NUL                        ║"
keys Escape
main_menu
files() { find "$data" -mindepth 1 -printf '%f\n' | sort; }
files > "$work/before"
mark
keys T
# In what the program wrote since: the notice, then the main menu drawn again.
notice_then_menu() { wrote "Printing...." && [[ $(since) == *"Printing...."*"Access Fund"* ]]; }
until_true notice_then_menu || fail "Totals on NUL: no printing notice followed by the main menu"
main_menu
files | diff "$work/before" - >/dev/null || fail "Totals on NUL left files: $(files | diff "$work/before" -)"

# 6. The program ends with status 0 (Ctrl-] is Ctrl-Esc on the main menu).
keys C-]
status=$(wait_exit)
[ "$status" = "0" ] || fail "exit status $status after Ctrl-]"
echo "PASS"
