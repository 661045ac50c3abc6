#include "reports/type_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "core/date.h"
#include "harness/station_run.h"
#include "platform/devices.h"
#include "program/program.h"
#include "reports/report_testing.h"
#include "screen/form.h"

namespace kestrel {
namespace {

using namespace keys;
using namespace testing::layout;
using reports::Outcome;
using testing::menu_stand_in;

// ---- the expected bytes, written from the report's layout ----------------------------------

// A line with each text starting at its column (counted from 1), blanks between.
std::string cols(std::initializer_list<std::pair<int, std::string>> texts) {
  std::string line;
  for (const auto& [col, text] : texts) {
    const auto at = static_cast<std::size_t>(col - 1);
    EXPECT_LE(line.size(), at) << "texts overlap at column " << col;
    line.resize(at, ' ');
    line += text;
  }
  return line;
}
std::string dashes() {
  return std::string(80, '-');
}

// The page header: the title line (80 characters), an empty line, the date range, two
// empty lines, the column heads, the rule.
std::string header(const std::string& title_line, const std::string& from, const std::string& to) {
  EXPECT_EQ(title_line.size(), 80u);
  return band({title_line, "", cols({{22, "Date Range:"}, {35, from}, {44, "Through"}, {52, to}}),
               "", "", cols({{9, "DATE"}, {29, "NAV"}, {49, "SHARES"}, {65, "TRANSACTION"}}),
               dashes()});
}
// A detail line: the date (8), the NAV (9), the shares (11), the amount (14).
std::string detail(const std::string& date, const std::string& nav, const std::string& shares,
                   const std::string& amount) {
  EXPECT_EQ(date.size(), 8u);
  EXPECT_EQ(nav.size(), 9u);
  EXPECT_EQ(shares.size(), 11u);
  EXPECT_EQ(amount.size(), 14u);
  return band({cols({{7, date}, {23, nav}, {44, shares}, {62, amount}})});
}
// The totals band: the rule, then the NAV (9), the type (12) and the total (17).
std::string totals(const std::string& nav, const std::string& action, const std::string& total) {
  EXPECT_EQ(nav.size(), 9u);
  EXPECT_EQ(action.size(), 12u);
  EXPECT_EQ(total.size(), 17u);
  return band(
      {dashes(), cols({{7, "Current NAV:"}, {20, nav}, {40, "Total"}, {46, action}, {59, total}})});
}
// The fill before the footer, then the footer line.
std::string footer(int fill_lines, const std::string& page) {
  return fill(fill_lines) + band({cols({{37, "PAGE"}, {42, page}})}, true);
}
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

// The title "Report on Deposit for Fund Growth", 33 characters: (81 - 33) / 2 = 24 blanks.
const std::string kDepositTitle =
    blanks(24) + "Report on Deposit for Fund Growth" + blanks(80 - 24 - 33);

// ---- the station ------------------------------------------------------------------------------

// The fund picker as the prompt uses it: Enter picks the fund "Growth" (record 1), Esc
// leaves without a choice.
void picker_stand_in(Station& st) {
  if (st.screen.wait_key() != kEnter) return;
  EXPECT_EQ(st.accounts.read(1).code(), data::kOk);
  st.form_action = Request::kDone;
}

// A station with the fund "Growth" (NAV 11.00) and its registry open, as the selection
// form leaves them for the report; the report's bytes go to a fake device.
struct SortRun : testing::FundRegistryRun, testing::FakePrinter {
  SortRun() {
    st.procedures.fund_picker = picker_stand_in;
    st.device_name = "LPT1";
    st.report_action = "Deposit";
    st.report_start = make_date(1992, 1, 1);
    st.report_end = make_date(1992, 12, 31);
  }
  // The report as the selection form starts it: the fund in the ACCOUNTS buffer.
  Outcome print() {
    EXPECT_EQ(st.accounts.read(1).code(), data::kOk);
    (void)st.registry.clear();
    (void)st.registry.read(0);  // no current record
    return reports::print_sort(st, devices, delivery);
  }
};

const DayNumber kJan15 = make_date(1992, 1, 15);

// The screen as the selection form showed it when its fund picker was called.
CellBuffer captured{};

// ---- the report's bytes ---------------------------------------------------------------------

TEST(TypeReport, AnEmptyListingIsOnePageWithTheNavAndABlankTotal) {
  SortRun r;
  r.add(kJan15, "Withdraw", -10000, 1000, -10000);  // another type only
  EXPECT_EQ(r.print(), Outcome::kCompleted);
  EXPECT_EQ(r.device.bytes(), "\r" + header(kDepositTitle, " 1/01/92", "12/31/92") +
                                  totals("   $11.00", "Deposit     ", blanks(17)) +
                                  footer(49, "  1"));
  EXPECT_FALSE(r.delivery.failed);
  EXPECT_EQ(r.st.report_page, 1);
  EXPECT_EQ(r.st.device_name, "LPT1");
}

// Only the type chosen and the dates of the range, both ends included, in date order
// whatever the order of entry; the total is the sum of the amounts listed.
TEST(TypeReport, ListsTheTypeWithinTheRangeBothEndsIncludedInDateOrder) {
  SortRun r;
  r.st.report_start = kJan15;
  r.st.report_end = make_date(1992, 3, 15);
  r.add(make_date(1992, 3, 15), "Deposit", 25050, 1002, 25000);     // the last day
  r.add(make_date(1992, 3, 16), "Deposit", 100, 1000, 100);         // a day late
  r.add(make_date(1992, 1, 14), "Deposit", 200, 1000, 200);         // a day early
  r.add(kJan15, "Deposit", 100000, 1000, 100000);                   // the first day
  r.add(make_date(1992, 2, 1), "Withdraw", -5000, 1000, -5000);     // another type
  r.add(make_date(1992, 2, 1), "Deposit", 1000000000, 9999999, 1);  // too wide for its columns
  EXPECT_EQ(r.print(), Outcome::kCompleted);
  EXPECT_EQ(r.device.bytes(),
            "\r" + header(kDepositTitle, " 1/15/92", " 3/15/92") +
                detail(" 1/15/92", "   $10.00", "    100.000", "     $1,000.00") +
                detail(" 2/01/92", "*********", "      0.001", "**************") +
                detail(" 3/15/92", "   $10.02", "     25.000", "       $250.50") +
                totals("   $11.00", "Deposit     ", blanks(3) + "$10,001,250.50") +
                footer(46, "  1"));
}

TEST(TypeReport, WithdrawalsShowDollarMinusAndTheTotalWithoutSign) {
  SortRun r;
  r.st.report_action = "Withdraw";
  r.add(kJan15, "Withdraw", -10000, 1000, -10000);
  r.add(make_date(1992, 10, 2), "Withdraw", -5000, 1000, -5000);
  r.print();
  const std::string title = blanks(23) + "Report on Withdraw for Fund Growth" + blanks(23);
  EXPECT_EQ(r.device.bytes(), "\r" + header(title, " 1/01/92", "12/31/92") +
                                  detail(" 1/15/92", "   $10.00", "    -10.000", "      $-100.00") +
                                  detail("10/02/92", "   $10.00", "     -5.000", "       $-50.00") +
                                  totals("   $11.00", "Withdraw    ", blanks(10) + "$150.00") +
                                  footer(47, "  1"));
}

// Values that round to zero print blank; a value wider than its column fills it with '*',
// and so does a total beyond ten digits.
TEST(TypeReport, ZerosPrintBlankAndOverflowsFillTheColumnWithStars) {
  SortRun r;
  r.st.report_action = "Interest";
  r.add(kJan15, "Interest", 1, 0, 0);                          // 0.01 at no NAV, no shares
  r.add(kJan15, "Interest", 99999999999, 9999999, 999999999);  // every field at its largest
  for (int i = 0; i < 10; ++i)
    r.add(make_date(1992, 6, 1), "Interest", 99999999999, 999999, 99999999);
  r.print();
  const std::string title = blanks(23) + "Report on Interest for Fund Growth" + blanks(23);
  const std::string widest = detail(" 6/01/92", "$9,999.99", " 99,999.999", "**************");
  EXPECT_EQ(r.device.bytes(), "\r" + header(title, " 1/01/92", "12/31/92") +
                                  detail(" 1/15/92", blanks(9), blanks(11), blanks(9) + "$0.01") +
                                  detail(" 1/15/92", "*********", "***********", "**************") +
                                  repeat(widest, 10) +
                                  totals("   $11.00", "Interest    ", std::string(17, '*')) +
                                  footer(37, "  1"));
}

// The longest title: "Capital Gain" and a fund name of 30 characters, 62 characters
// after (81 - 62) / 2 = 9 blanks; only "Capital Gain" transactions are listed.
TEST(TypeReport, TheLongestTitleStartsAfterNineBlanks) {
  SortRun r;
  const std::string name = "The Thirty Character Fund Name";
  ASSERT_EQ(name.size(), 30u);
  r.st.selected_fund = name;
  r.st.report_action = "Capital Gain";
  r.add(kJan15, "Capital Gain", 1234, 1234, 1000);
  r.add(kJan15, "Capital", 1234, 1234, 1000);
  r.add(kJan15, "Interest", 1234, 1234, 1000);
  r.print();
  const std::string title = blanks(9) + "Report on Capital Gain for Fund " + name + blanks(9);
  EXPECT_EQ(r.device.bytes(), "\r" + header(title, " 1/01/92", "12/31/92") +
                                  detail(" 1/15/92", "   $12.34", "      1.000", "        $12.34") +
                                  totals("   $11.00", "Capital Gain", blanks(11) + "$12.34") +
                                  footer(48, "  1"));
}

// A blank start date has no lower limit and prints blank; a blank end date selects nothing.
TEST(TypeReport, BlankDates) {
  struct Case {
    DayNumber from, to;
    std::string from_text, to_text;
    bool listed;
  };
  const Case cases[] = {
      {0, make_date(1999, 12, 31), blanks(8), "12/31/99", true},
      {0, 0, blanks(8), blanks(8), false},
      {kJan15, 0, " 1/15/92", blanks(8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_text + "-" + c.to_text);
    SortRun r;
    r.st.report_start = c.from;
    r.st.report_end = c.to;
    r.add(make_date(1850, 7, 4), "Deposit", 100, 100, 1000);
    r.add(make_date(2000, 1, 1), "Deposit", 100, 100, 1000);  // after 12/31/99
    r.print();
    const std::string body =
        c.listed ? detail(" 7/04/50", "    $1.00", "      1.000", "         $1.00") +
                       totals("   $11.00", "Deposit     ", blanks(12) + "$1.00") + footer(48, "  1")
                 : totals("   $11.00", "Deposit     ", blanks(17)) + footer(49, "  1");
    EXPECT_EQ(r.device.bytes(), "\r" + header(kDepositTitle, c.from_text, c.to_text) + body);
  }
}

// 51 body lines a page: 49 details and the 2-line totals band fill page 1 exactly; with 50
// or 51 the totals band starts page 2; the 52nd detail starts page 2 itself.
TEST(TypeReport, PageFills) {
  const std::string one = detail(" 1/15/92", "   $10.00", "      1.000", "        $10.00");
  const std::string head = header(kDepositTitle, " 1/01/92", "12/31/92");
  const auto sum = [](const std::string& dollars) {
    return totals("   $11.00", "Deposit     ", blanks(17 - dollars.size()) + dollars);
  };
  struct Case {
    int matches;
    std::string bytes;
    int pages;
  };
  const Case cases[] = {
      {49, "\r" + head + repeat(one, 49) + sum("$490.00") + footer(0, "  1"), 1},
      {50,
       "\r" + head + repeat(one, 50) + footer(1, "  1") + head + sum("$500.00") + footer(49, "  2"),
       2},
      {51,
       "\r" + head + repeat(one, 51) + footer(0, "  1") + head + sum("$510.00") + footer(49, "  2"),
       2},
      {52,
       "\r" + head + repeat(one, 51) + footer(0, "  1") + head + one + sum("$520.00") +
           footer(48, "  2"),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matches);
    SortRun r;
    for (int i = 0; i < c.matches; ++i)
      r.add(kJan15, "Deposit", 1000, 1000, 1000);
    r.add(kJan15, "Interest", 1000, 1000, 1000);  // examined, not listed
    r.print();
    EXPECT_EQ(r.device.bytes(), c.bytes);
    EXPECT_EQ(r.st.report_page, c.pages);
    // Every page is 7 + 51 + 1 = 59 lines, each page ending with its form feed.
    EXPECT_EQ(static_cast<int>(std::count(r.device.bytes().begin(), r.device.bytes().end(), '\n')),
              59 * c.pages);
  }
}

// The registry's record buffer holds again the transaction that was current before; with
// none current, what it held, and still no current transaction.
TEST(TypeReport, TheCurrentTransactionIsReadBackAfterTheReport) {
  for (const data::RecordNumber current : {2u, 0u}) {
    SCOPED_TRACE(current);
    SortRun r;
    r.add(kJan15, "Deposit", 1000, 1000, 1000);
    r.add(make_date(1992, 2, 1), "Interest", 700, 1000, 700);
    r.add(make_date(1992, 3, 1), "Deposit", 500, 1000, 500);
    (void)r.st.accounts.read(1);
    (void)r.st.registry.read(current);
    if (current == 0) r.st.registry.rec.date = make_date(1992, 6, 1);
    const data::RegistryRecord before = r.st.registry.rec;
    EXPECT_EQ(reports::print_sort(r.st, r.devices, r.delivery), Outcome::kCompleted);
    EXPECT_EQ(r.st.registry.current_record(), current);
    EXPECT_EQ(r.st.registry.rec, before);
  }
}

// The whole report on the console: the viewer shows it, the main menu restarts, and the
// station's report text file is gone.
TEST(TypeReport, OnTheConsoleTheViewerShowsTheReport) {
  SortRun r;
  r.st.device_name = "CON";
  r.add(kJan15, "Deposit", 100000, 1000, 100000);
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  // 60 lines (the last one the form feed's): a key before each screenful of 23 and one
  // after the last. The wait keeps the keys from the cancel check, which drops them.
  r.keyboard.wait(1);
  for (int i = 0; i < 4; ++i)
    r.keyboard.type(kEnter);
  Procedure restarted = nullptr;
  try {
    SORT_EM(r.st);
  } catch (const Restart& x) {
    restarted = x.target;
  }
  EXPECT_EQ(restarted, menu_stand_in);
  // The viewer shows the report's lines from row 1, column 1: the title, the transaction
  // on line 8, and the page footer on line 13 of the third screenful.
  EXPECT_TRUE(r.display.showed_at(1, 1, kDepositTitle.substr(0, 57)));
  EXPECT_TRUE(r.display.showed_at(
      8, 7,
      cols({{7, " 1/15/92"}, {23, "   $10.00"}, {44, "    100.000"}, {62, "     $1,000.00"}})
          .substr(6)));
  EXPECT_TRUE(r.display.showed_at(13, 1, cols({{37, "PAGE"}, {42, "  1"}})));
  EXPECT_FALSE(testing::report_text_file_exists(r.st));
  EXPECT_EQ(r.st.device_name, "CON");
  EXPECT_TRUE(r.keyboard.done());
}

// ---- the selection form --------------------------------------------------------------------

// The form run until it restarts the report or returns; the target of the restart.
struct FormRun : SortRun {
  FormRun() {
    EXPECT_EQ(st.registry.close().code(), data::kOk);
    st.screen.blank_area();
  }
  Procedure run() {
    try {
      GET_SORT(st);
    } catch (const Restart& x) {
      return x.target;
    }
    return nullptr;
  }
  // The text at a position of the window (row 2, column 8 of the screen).
  [[nodiscard]] std::string at(const CellBuffer& cells, int row, int col, int width) const {
    return testing::row_text(cells, row + 1, col + 7, width);
  }
  [[nodiscard]] std::uint8_t colour(const CellBuffer& cells, int row, int col) const {
    return testing::colour_at(cells, row + 1, col + 7);
  }
};

TEST(TypeForm, TheFormShowsItsTextsColoursAndThePreviousChoices) {
  FormRun r;
  r.st.screen.set_colour(screen::kYellow, screen::kBlue);
  r.st.screen.blank_area();  // what the shadow's corners keep showing
  r.st.report_start = make_date(1992, 1, 5);
  r.st.report_end = make_date(1992, 11, 30);
  // The picker of this test keeps the screen as the form showed it and leaves at once.
  r.st.procedures.fund_picker = [](Station& st) { captured = st.screen.cells(); };
  EXPECT_EQ(r.run(), nullptr);
  const CellBuffer& shown = captured;
  using screen::attr;
  EXPECT_EQ(r.at(shown, 2, 1, 64),
            "| O |\xB3" + blanks(11) + "Select Data to Develop Report:" + blanks(11) + "\xB3| O |");
  EXPECT_EQ(r.at(shown, 5, 7, 40), "1. Fund:  Growth" + blanks(24));
  EXPECT_EQ(r.at(shown, 7, 7, 58),
            "2. Which Transaction Type?:" + blanks(15) + "\xD5" + std::string(14, '\xCD') + "\xB8");
  EXPECT_EQ(r.at(shown, 8, 49, 16), "\xB3    Deposit   \xB3");
  EXPECT_EQ(r.at(shown, 9, 49, 16), "\xB3   Withdraw   \xB3");
  EXPECT_EQ(r.at(shown, 10, 49, 16), "\xB3   Interest   \xB3");
  EXPECT_EQ(r.at(shown, 11, 7, 58), "3. Report Start Date:" + blanks(2) + " 1/05/92" + blanks(11) +
                                        "\xB3 Capital Gain \xB3");
  EXPECT_EQ(r.at(shown, 12, 49, 16), "\xD4" + std::string(14, '\xCD') + "\xBE");
  EXPECT_EQ(r.at(shown, 13, 1, 66), "| O |\xB3" + std::string("4. Report End Date:") + blanks(4) +
                                        "11/30/92" + blanks(21) + "\xB3| O |" + blanks(2));
  EXPECT_EQ(r.at(shown, 15, 1, 64), "| O |\xB3" + blanks(52) + "\xB3| O |");
  // The form, the menu box and the shadows.
  EXPECT_EQ(r.colour(shown, 1, 1), attr(screen::kBlack, screen::kLightGrey));
  EXPECT_EQ(r.colour(shown, 15, 64), attr(screen::kBlack, screen::kLightGrey));
  EXPECT_EQ(r.colour(shown, 7, 49), attr(screen::kWhite, screen::kRed));
  EXPECT_EQ(r.colour(shown, 12, 64), attr(screen::kWhite, screen::kRed));
  EXPECT_EQ(r.colour(shown, 2, 65), attr(screen::kWhite, screen::kBlack));
  EXPECT_EQ(r.colour(shown, 16, 66), attr(screen::kWhite, screen::kBlack));
  EXPECT_EQ(r.colour(shown, 16, 3), attr(screen::kLightGrey, screen::kBlack));
  EXPECT_EQ(r.colour(shown, 13, 51), attr(screen::kWhite, screen::kBlack));
  EXPECT_EQ(r.colour(shown, 13, 59), attr(screen::kLightGrey, screen::kBlack));
  EXPECT_EQ(r.colour(shown, 13, 50), attr(screen::kBlack, screen::kLightGrey));
  // The corners beside the shadow show what lay beneath.
  for (const auto& [row, col] : {std::pair{1, 65}, {1, 66}, {16, 1}, {16, 2}})
    EXPECT_EQ(r.colour(shown, row, col), attr(screen::kYellow, screen::kBlue)) << row << "," << col;
  EXPECT_EQ(r.colour(shown, 0, 1), attr(screen::kYellow, screen::kBlue));  // above the window
}

TEST(TypeForm, GoingThroughTheFormStartsTheReportOnThePickedFund) {
  FormRun r;
  r.st.selected_fund = "";
  r.st.report_action = "";
  r.st.report_start = 0;
  r.st.report_end = 0;
  r.keyboard.type(kEnter);  // the picker: Growth
  r.keyboard.type(kDown);   // the menu: from Deposit to Withdraw
  r.keyboard.type(kEnter);
  r.keyboard.type("1/1/92");
  r.keyboard.type(kEnter);
  r.keyboard.type("3/31/92");
  r.keyboard.type(kEnter);
  EXPECT_EQ(r.run(), SORT_EM);
  EXPECT_EQ(r.st.selected_fund, "Growth");
  EXPECT_EQ(trim_right(r.st.report_action), "Withdraw");
  EXPECT_EQ(r.st.report_start, make_date(1992, 1, 1));
  EXPECT_EQ(r.st.report_end, make_date(1992, 3, 31));
  EXPECT_TRUE(r.st.registry.is_open());
  EXPECT_EQ(r.st.registry.name(), "GROWTH__.DAT");
  EXPECT_EQ(r.st.form_action, Request::kDone);
  EXPECT_TRUE(r.keyboard.done());
}

// A range typed with two-digit years lies in the window of today's year; a range passed
// over keeps its years, in whichever century they lie.
TEST(TypeForm, ARangeOfThisCentury) {
  {
    FormRun r;
    r.clock.set_today(make_date(2026, 12, 21));
    r.st.report_start = r.st.report_end = 0;
    r.keyboard.type(kEnter);  // the picker
    r.keyboard.type(kEnter);  // the type
    r.keyboard.type("1/1/25");
    r.keyboard.type(kEnter);
    r.keyboard.type("12/31/26");
    r.keyboard.type(kEnter);
    EXPECT_EQ(r.run(), SORT_EM);
    EXPECT_EQ(r.st.report_start, make_date(2025, 1, 1));
    EXPECT_EQ(r.st.report_end, make_date(2026, 12, 31));
  }
  {
    FormRun r;
    r.clock.set_today(make_date(2026, 12, 21));
    r.st.report_start = make_date(1925, 1, 1);
    r.st.report_end = make_date(2026, 12, 31);
    r.keyboard.type(kEnter);  // the picker
    for (int i = 0; i < 3; ++i)
      r.keyboard.type(kEnter);  // the type and both dates passed over
    EXPECT_EQ(r.run(), SORT_EM);
    EXPECT_EQ(r.st.report_start, make_date(1925, 1, 1));
    EXPECT_EQ(r.st.report_end, make_date(2026, 12, 31));
  }
}

// Ctrl-Enter takes every field as shown: the choices of the last use start the report.
TEST(TypeForm, CtrlEnterTakesThePreviousChoices) {
  FormRun r;
  r.st.report_action = "Interest";
  r.st.report_start = make_date(1992, 1, 5);
  r.st.report_end = make_date(1992, 11, 30);
  r.keyboard.type(kEnter);  // the picker
  r.keyboard.type(kCtrlEnter);
  EXPECT_EQ(r.run(), SORT_EM);
  EXPECT_EQ(trim_right(r.st.report_action), "Interest");
  EXPECT_EQ(r.st.report_start, make_date(1992, 1, 5));
  EXPECT_EQ(r.st.report_end, make_date(1992, 11, 30));
  EXPECT_TRUE(r.st.registry.is_open());
  EXPECT_TRUE(r.keyboard.done());
}

TEST(TypeForm, LeavingThePickerOrTheFormReturnsToTheMainMenu) {
  for (const Key key : {kEsc, kCtrlEsc}) {
    SCOPED_TRACE(key);
    FormRun r;
    r.st.form_action = Request::kChange;
    r.keyboard.type(key);  // the picker left without a choice
    EXPECT_EQ(r.run(), nullptr);
    EXPECT_EQ(r.st.form_action, Request::kChange);
    EXPECT_FALSE(r.st.registry.is_open());
    EXPECT_TRUE(r.keyboard.done());
  }
  FormRun r;
  r.keyboard.type(kEnter);  // the picker
  r.keyboard.type(kCtrlEsc);
  EXPECT_EQ(r.run(), nullptr);
  EXPECT_FALSE(r.st.registry.is_open());
}

// The registry's keys need a rebuild that another station's use prevents: the message, a
// key, and the main menu again; the report does not start on a registry that is not open.
TEST(TypeForm, ARegistryThatCannotBeOpenedReturnsToTheMainMenu) {
  FormRun r;
  testing::TestStation holder(posix_env(), r.dir.path());
  holder.registry.set_name("GROWTH__");
  ASSERT_EQ(holder.registry.open(data::Sharing::kShared).code(), data::kOk);
  std::filesystem::remove(r.dir.file("GROWTH__.IX1"));
  r.keyboard.type(kEnter);  // the picker
  r.keyboard.type(kEnter);  // the type
  r.keyboard.type(kEnter);  // the dates
  r.keyboard.type(kEnter);
  r.keyboard.type('x');  // the key the message waits for
  const int status = run_program(r.st, GET_SORT);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(r.display.showed_at(
      25, 1, centre("EXCLUSIVE ACCESS REQUIRED TO REBUILD KEYS FOR REGISTRY", 80)));
  EXPECT_FALSE(r.display.showed("ERROR CODE"));
  EXPECT_FALSE(r.st.registry.is_open());
  EXPECT_NE(r.st.form_message, "main menu");  // returned, no restart
  EXPECT_TRUE(r.keyboard.done());
}

}  // namespace
}  // namespace kestrel
