#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/station_run.h"
#include "platform/devices.h"
#include "program/program.h"
#include "reports/engine.h"
#include "reports/report_testing.h"
#include "reports/totals_report.h"

namespace kestrel {
namespace {

using namespace keys;
using namespace testing::layout;
using reports::Outcome;
using testing::menu_stand_in;

// ---- the expected bytes, written from the report's layout ----------------------------------

// The page header: the title with the date (62 characters), an empty line, the column
// titles (76) and the rule.
std::string header(const std::string& date) {
  EXPECT_EQ(date.size(), 8u);
  return band({line(62, {{19, "Available Mutual Funds as of Date:"}, {55, date}}), "",
               line(76, {{5, "NAME"}, {42, "NAV"}, {54, "SHARES"}, {72, "Value"}}), rule()});
}
const std::string kToday = " 9/30/92";

struct Detail {
  std::string name;    // 30
  std::string nav;     // 9
  std::string shares;  // 13
  std::string value;   // 14
};
std::string detail(const Detail& d) {
  EXPECT_EQ(d.nav.size(), 9u);
  EXPECT_EQ(d.shares.size(), 13u);
  EXPECT_EQ(d.value.size(), 14u);
  const std::string name = (d.name + blanks(30)).substr(0, 30);
  return band({line(76, {{5, name}, {36, d.nav}, {47, d.shares}, {63, d.value}})});
}
std::string totals(const std::string& value) {
  EXPECT_EQ(value.size(), 16u);
  return band({rule(), line(76, {{32, "All Accounts Total Value:"}, {61, value}})});
}
// The CR and the fill lines before a page footer, then the footer.
std::string footer(int fill_lines, const std::string& page) {
  return fill(fill_lines) + band({"", line(44, {{37, "PAGE"}, {42, page}})}, true);
}

// ---- the station -------------------------------------------------------------------------

// ACCOUNTS open; the report goes to a fake printer on September 30, 1992.
struct TotalsRun : testing::StationRun, testing::FakePrinter {
  TotalsRun() {
    st.procedures.main_menu = menu_stand_in;
    testing::TestStation::open_or_create(st.accounts);
    st.device_name = "LPT1";
    clock.set_today(make_date(1992, 9, 30));
  }
  // A fund with exact values: the NAV in cents, the shares in thousandths.
  void add(const std::string& name, std::int64_t nav_cents, std::int64_t thousandths) {
    char abbrev[16];
    std::snprintf(abbrev, sizeof abbrev, "F%07d", ++funds);
    st.accounts.rec = testing::fund(name, abbrev, 0.0);
    st.accounts.rec.nav = Decimal<7, 2>::from_units(nav_cents);
    st.accounts.rec.shares = Decimal<13, 3>::from_units(thousandths);
    ASSERT_EQ(st.accounts.add().code(), data::kOk);
  }
  Outcome print() {
    const Outcome o = reports::print_accounts(st, devices, delivery);
    EXPECT_FALSE(delivery.failed) << delivery.error.text;
    return o;
  }

  int funds = 0;
};

// "Fund 01" ... : NAV 10.00, 1.000 share, a value of 10.00.
std::string fund_name(int i) {
  char out[16];
  std::snprintf(out, sizeof out, "Fund %02d", i);
  return out;
}
std::string fund_line(int i) {
  return detail({fund_name(i), "   $10.00", "        1.000", "        $10.00"});
}

TEST(TotalsReport, NoFundsGiveOnePageWithABlankTotal) {
  TotalsRun r;
  EXPECT_EQ(r.print(), Outcome::kCompleted);
  EXPECT_EQ(r.device.bytes(), "\r" + header(kToday) + totals(blanks(16)) + footer(51, "  1"));
  EXPECT_EQ(r.st.report_page, 1);
  EXPECT_EQ(r.st.report_line, 60);  // 4 + 53 + 2 lines, and the next one
  EXPECT_EQ(r.opened, (std::vector<std::string>{"LPT1", "LPT1"}));
  EXPECT_EQ(r.st.device_name, "LPT1");
}

// 53 body lines a page: a detail that fills the page stays on it; the 2-line totals band
// follows on the page only when it fits.
TEST(TotalsReport, PagesBreakAtFiftyThreeBodyLines) {
  struct Case {
    int funds;
    std::string total;
    std::function<std::string(const std::string& details)> layout;
  };
  const Case cases[] = {
      {51, "         $510.00",
       [](const std::string& d) {
         return header(kToday) + d + totals("         $510.00") + footer(0, "  1");
       }},
      {52, "         $520.00",
       [](const std::string& d) {
         return header(kToday) + d + footer(1, "  1") + header(kToday) +
                totals("         $520.00") + footer(51, "  2");
       }},
      {53, "         $530.00",
       [](const std::string& d) {
         return header(kToday) + d + footer(0, "  1") + header(kToday) +
                totals("         $530.00") + footer(51, "  2");
       }},
      {54, "         $540.00",
       [](const std::string& d) {
         // d holds 54 lines: the 54th is on page 2.
         const std::string last = fund_line(54);
         return header(kToday) + d.substr(0, d.size() - last.size()) + footer(0, "  1") +
                header(kToday) + last + totals("         $540.00") + footer(50, "  2");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.funds);
    TotalsRun r;
    for (int i = c.funds; i >= 1; --i)  // added last first: the report lists them by name
      r.add(fund_name(i), 1000, 1000);
    std::string details;
    for (int i = 1; i <= c.funds; ++i)
      details += fund_line(i);
    EXPECT_EQ(r.print(), Outcome::kCompleted);
    EXPECT_EQ(r.device.bytes(), "\r" + c.layout(details));
  }
}

// The columns of one fund and the total it gives: blanks for zeros, rounding halves away
// from zero on the exact product, magnitudes, and '*' across a column a value does not fit.
TEST(TotalsReport, ValuesPrintInTheirColumnLayouts) {
  struct Case {
    const char* what;
    std::int64_t nav_cents, thousandths;
    Detail line;
    std::string total;
  };
  const Case cases[] = {
      {"NAV 12.50 and 1.000 share",
       1250,
       1000,
       {"Fund", "   $12.50", "        1.000", "        $12.50"},
       "          $12.50"},
      {"a value of 1,234.50 after five blanks",
       123450,
       1000,
       {"Fund", "$1,234.50", "        1.000", "     $1,234.50"},
       "       $1,234.50"},
      {"0.004 rounds to nothing: blank, and nothing added",
       1,
       400,
       {"Fund", "    $0.01", "        0.400", blanks(14)},
       blanks(16)},
      {"0.005 rounds up to 0.01",
       1,
       500,
       {"Fund", "    $0.01", "        0.500", "         $0.01"},
       "           $0.01"},
      {"0.35 x 0.100 is exactly 0.035, printed 0.04 (a double product lies below 0.035)",
       35,
       100,
       {"Fund", "    $0.35", "        0.100", "         $0.04"},
       "           $0.04"},
      {"no shares: blank shares and value",
       1000,
       0,
       {"Fund", "   $10.00", blanks(13), blanks(14)},
       blanks(16)},
      {"a zero NAV: blank NAV and value",
       0,
       5000,
       {"Fund", blanks(9), "        5.000", blanks(14)},
       blanks(16)},
      {"negative shares print as magnitudes, the total too",
       1000,
       -2000,
       {"Fund", "   $10.00", "        2.000", "        $20.00"},
       "          $20.00"},
      {"the largest value that fits its column",
       1000,
       9999999999,
       {"Fund", "   $10.00", "9,999,999.999", "$99,999,999.99"},
       "  $99,999,999.99"},
      {"100,000,000.00 fills the value column with '*'; the total has room",
       100000,
       100000000,
       {"Fund", "$1,000.00", "  100,000.000", stars(14)},
       " $100,000,000.00"},
      {"ten integer digits in the total: the four highest form one group",
       123456,
       1000000000,
       {"Fund", "$1,234.56", "1,000,000.000", stars(14)},
       "$1234,560,000.00"},
      {"NAV, shares and total beyond their columns",
       9999999,
       9999999999999,
       {"Fund", stars(9), stars(13), stars(14)},
       stars(16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TotalsRun r;
    r.add("Fund", c.nav_cents, c.thousandths);
    EXPECT_EQ(r.print(), Outcome::kCompleted);
    EXPECT_EQ(r.device.bytes(),
              "\r" + header(kToday) + detail(c.line) + totals(c.total) + footer(50, "  1"));
  }
}

// The total adds each value as its line prints it, with its sign: two values of 0.005 are
// 0.01 each and 0.02 together; 1,000.00 and a holding of -300.00 total 700.00.
TEST(TotalsReport, TheTotalIsTheSignedSumOfTheRoundedValues) {
  struct Fund {
    std::int64_t nav_cents, thousandths;
    Detail line;
  };
  struct Case {
    std::vector<Fund> funds;
    std::string total;
  };
  const Case cases[] = {
      {{{1, 500, {"Fund 1", "    $0.01", "        0.500", "         $0.01"}},
        {1, 500, {"Fund 2", "    $0.01", "        0.500", "         $0.01"}}},
       "           $0.02"},
      {{{100000, 1000, {"Fund 1", "$1,000.00", "        1.000", "     $1,000.00"}},
        {1000, -30000, {"Fund 2", "   $10.00", "       30.000", "       $300.00"}}},
       "         $700.00"},
      {{{1000, -30000, {"Fund 1", "   $10.00", "       30.000", "       $300.00"}},
        {100000, 1000, {"Fund 2", "$1,000.00", "        1.000", "     $1,000.00"}},
        {100000, -2000, {"Fund 3", "$1,000.00", "        2.000", "     $2,000.00"}}},
       "       $1,300.00"},  // -1,300.00 as its magnitude
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    TotalsRun r;
    std::string details;
    for (const Fund& f : c.funds) {
      r.add(f.line.name, f.nav_cents, f.thousandths);
      details += detail(f.line);
    }
    EXPECT_EQ(r.print(), Outcome::kCompleted);
    const int fill = 53 - static_cast<int>(c.funds.size()) - 2;
    EXPECT_EQ(r.device.bytes(),
              "\r" + header(kToday) + details + totals(c.total) + footer(fill, "  1"));
  }
}

// Every fund is listed, in name order whatever the case of the names.
TEST(TotalsReport, FundsAreListedByNameNotCaseSensitive) {
  TotalsRun r;
  r.add("gamma", 100, 1000);
  r.add("Beta", 200, 1000);
  r.add("alpha", 300, 0);
  EXPECT_EQ(r.print(), Outcome::kCompleted);
  EXPECT_EQ(r.device.bytes(),
            "\r" + header(kToday) + detail({"alpha", "    $3.00", blanks(13), blanks(14)}) +
                detail({"Beta", "    $2.00", "        1.000", "         $2.00"}) +
                detail({"gamma", "    $1.00", "        1.000", "         $1.00"}) +
                totals("           $3.00") + footer(48, "  1"));
}

// A control byte in a fund's name (left by another program or a damaged file) would start
// a line or a page the page counting knows nothing of, or reach the printer as a command:
// it prints as '?', and the line keeps its 76 characters.
TEST(TotalsReport, ControlBytesInANamePrintAsQuestionMarks) {
  TotalsRun r;
  r.add(std::string("Bad\fName\r\nX\x1b") + "E\x7f", 1000, 1000);
  EXPECT_EQ(r.print(), Outcome::kCompleted);
  EXPECT_EQ(r.device.bytes(),
            "\r" + header(kToday) +
                detail({"Bad?Name??X?E?", "   $10.00", "        1.000", "        $10.00"}) +
                totals("          $10.00") + footer(50, "  1"));
}

// The report date is taken again after every fund: a page header printed after midnight
// shows the new day.
TEST(TotalsReport, APageHeaderAfterMidnightShowsTheNewDate) {
  TotalsRun r;
  for (int i = 1; i <= 54; ++i)
    r.add(fund_name(i), 1000, 1000);
  r.clock.set_today(make_date(1992, 12, 31));
  const std::string fortieth = fund_line(40);
  r.on_write = [&r, &fortieth](std::string_view bytes) {
    if (bytes == fortieth) r.clock.set_today(make_date(1993, 1, 1));
  };
  std::string page1;
  for (int i = 1; i <= 53; ++i)
    page1 += fund_line(i);
  EXPECT_EQ(r.print(), Outcome::kCompleted);
  EXPECT_EQ(r.device.bytes(), "\r" + header("12/31/92") + page1 + footer(0, "  1") +
                                  header(" 1/01/93") + fund_line(54) + totals("         $540.00") +
                                  footer(50, "  2"));
}

// After the report the ACCOUNTS buffer holds what it held before: the current fund read
// back; with no current fund (a name typed on a prompt), the buffer as it was, not the
// last fund listed.
TEST(TotalsReport, AfterTheReportTheAccountsBufferIsAsBefore) {
  for (const data::RecordNumber current : {2u, 0u}) {
    SCOPED_TRACE(current);
    TotalsRun r;
    r.add("Alpha", 1000, 1000);
    r.add("Beta", 1000, 1000);
    r.add("Gamma", 1000, 1000);
    (void)r.st.accounts.read(current);  // 0: no current record
    if (current == 0) r.st.accounts.rec.name = "Be";
    const data::AccountRecord before = r.st.accounts.rec;
    EXPECT_EQ(r.print(), Outcome::kCompleted);
    EXPECT_EQ(r.st.accounts.current_record(), current);
    EXPECT_EQ(r.st.accounts.rec, before);
  }
}

TEST(TotalsReport, CtrlEscWhilePrintingEndsThePageWithItsFooterAndNoTotals) {
  TotalsRun r;
  for (int i = 1; i <= 3; ++i)
    r.add(fund_name(i), 1000, 1000);
  const std::string first = fund_line(1);
  r.on_write = [&r, &first](std::string_view bytes) {
    if (bytes == first) r.keyboard.type(kCtrlEsc);
  };
  EXPECT_EQ(r.print(), Outcome::kCancelled);
  EXPECT_EQ(r.device.bytes(), "\r" + header(kToday) + first + footer(52, "  1"));
  EXPECT_EQ(r.st.device_name, "LPT1");
}

// ---- the procedure -------------------------------------------------------------------------

struct ProcedureRun : TotalsRun {
  ProcedureRun() {
    add("Alpha", 1250, 1000);
    add("Beta", 1000, 2500);
  }
  int status = -1;
  void run() {
    st.screen.blank_area();
    status = run_program(st, PRT_ACCOUNTS);
  }
};

// On the console: the viewer shows the report, the text file is gone afterwards, and the
// main menu restarts.
TEST(TotalsProcedure, OnTheConsoleTheReportIsViewedThenTheMainMenuRestarts) {
  ProcedureRun r;
  r.st.device_name = "CON";
  r.keyboard.wait(1);  // the viewer's first key shows the first 23 lines
  r.keyboard.type(' ');
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);  // left at the next page
  r.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.st.form_message, "main menu");
  EXPECT_TRUE(r.keyboard.done());
  // The viewer shows the report's lines from row 1, column 1.
  EXPECT_TRUE(r.display.showed_at(
      1, 1, line(62, {{19, "Available Mutual Funds as of Date:"}, {55, kToday}})));
  EXPECT_TRUE(r.display.showed_at(
      5, 1,
      line(76, {{5, "Alpha"}, {36, "   $12.50"}, {47, "        1.000"}, {63, "        $12.50"}})));
  EXPECT_TRUE(r.display.showed_at(
      6, 1,
      line(76, {{5, "Beta"}, {36, "   $10.00"}, {47, "        2.500"}, {63, "        $25.00"}})));
  EXPECT_TRUE(r.display.showed_at(
      8, 1, line(76, {{32, "All Accounts Total Value:"}, {61, "          $37.50"}})));
  EXPECT_FALSE(r.display.showed("Printing...."));
  EXPECT_FALSE(testing::report_text_file_exists(r.st));
  EXPECT_EQ(r.st.device_name, "CON");
}

// On NUL: the printing notice, the report runs and nothing is kept; the main menu.
TEST(TotalsProcedure, OnTheNullDeviceTheReportRunsAndNothingIsKept) {
  ProcedureRun r;
  r.st.device_name = "NUL";
  r.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.st.form_message, "main menu");
  EXPECT_TRUE(r.display.showed_at(12, 35, "Printing...."));
  EXPECT_FALSE(r.display.showed("Report Not Delivered"));
  EXPECT_FALSE(testing::report_text_file_exists(r.st));
  EXPECT_TRUE(r.keyboard.done());
  EXPECT_EQ(r.st.device_name, "NUL");
}

// ACCOUNTS left closed at the start, its keys to be rebuilt while another station has it
// open: the report says why and restarts the main menu, where reading the closed file would
// have halted the program.
TEST(TotalsProcedure, FundsThatCannotBeOpenedYetAreToldAndDoNotHalt) {
  ProcedureRun r;
  r.st.device_name = "CON";
  EXPECT_EQ(r.st.accounts.close().code(), data::kOk);
  testing::TestStation holder(posix_env(), r.dir.path());
  ASSERT_EQ(holder.accounts.open(data::Sharing::kShared).code(), data::kOk);
  std::filesystem::remove(r.dir.file("ACCOUNTS.IX1"));
  r.keyboard.type('x');  // the key the message waits for
  r.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.st.form_message, "main menu");
  EXPECT_TRUE(r.display.showed_at(11, 27, "The funds cannot be read now:"));
  EXPECT_TRUE(r.display.showed_at(13, 29, "Press any key to continue"));
  EXPECT_FALSE(r.display.showed("ERROR CODE"));
  EXPECT_FALSE(testing::report_text_file_exists(r.st));
  EXPECT_TRUE(r.keyboard.done());
}

}  // namespace
}  // namespace kestrel
