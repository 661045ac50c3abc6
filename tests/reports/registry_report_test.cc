#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness/station_run.h"
#include "platform/devices.h"
#include "program/program.h"
#include "reports/engine.h"
#include "reports/registry_report.h"
#include "reports/report_testing.h"
#include "screen/form.h"

namespace kestrel {
namespace {

using namespace keys;
using namespace testing::layout;
using reports::Outcome;
using testing::menu_stand_in;

// ---- the expected bytes, written from the report's layout ----------------------------------

// mm/dd/yy, a month below 10 with a blank for its leading zero.
std::string date_text(int y, int m, int d) {
  char out[40];
  std::snprintf(out, sizeof out, "%2d/%02d/%02d", m, d, y % 100);
  return out;
}

// The page header: the title line (80 characters), the date, the column titles, the rule.
std::string header(const std::string& title_line, const std::string& date) {
  return band(
      {title_line, "", line(48, {{34, "Date:"}, {41, date}}), "",
       line(78, {{2, "ACTION"}, {12, "DATE"}, {29, "TRANSACTION"}, {61, "NAV"}, {73, "SHARES"}}),
       rule()});
}
// The title "Registry for Fund:  Growth" (26 characters) after (81 - 26) / 2 = 27 blanks.
const std::string kGrowthTitle = line(80, {{28, "Registry for Fund:  Growth"}});

struct Detail {
  std::string letter;       // 1
  std::string date;         // 8
  std::string transaction;  // 14
  std::string nav;          // 9
  std::string shares;       // 11
};
std::string detail(const Detail& d) {
  EXPECT_EQ(d.letter.size(), 1u);
  EXPECT_EQ(d.date.size(), 8u);
  EXPECT_EQ(d.transaction.size(), 14u);
  EXPECT_EQ(d.nav.size(), 9u);
  EXPECT_EQ(d.shares.size(), 11u);
  return band(
      {line(78, {{4, d.letter}, {10, d.date}, {26, d.transaction}, {55, d.nav}, {68, d.shares}})});
}
std::string totals(const std::string& nav, const std::string& shares, const std::string& value) {
  EXPECT_EQ(nav.size(), 9u);
  EXPECT_EQ(shares.size(), 13u);
  EXPECT_EQ(value.size(), 17u);
  return band({rule(), line(31, {{4, "NAV:"}, {23, nav}}),
               line(78, {{4, "Total Shares:"}, {19, shares}, {48, "Total Value:"}, {62, value}})});
}
// The CR and the fill lines before a page footer, then the footer.
std::string footer(int fill_lines, const std::string& page) {
  return fill(fill_lines) + band({"", line(44, {{37, "PAGE"}, {42, page}})}, true);
}

// ---- the station -------------------------------------------------------------------------

// The fund "Growth" (NAV 11.00) in the ACCOUNTS buffer and its registry open, as the fund
// prompt leaves them for the report; the report goes to a fake printer on September 30, 1992.
struct RegistryReportRun : testing::FundRegistryRun, testing::FakePrinter {
  RegistryReportRun() {
    st.device_name = "LPT1";
    clock.set_today(make_date(1992, 9, 30));
  }
  Outcome print() {
    EXPECT_EQ(st.accounts.read(1).code(), data::kOk);
    const Outcome o = reports::print_registry(st, devices, delivery);
    EXPECT_FALSE(delivery.failed) << delivery.error.text;
    return o;
  }
  Outcome print_with_nav(std::int64_t cents) {
    EXPECT_EQ(st.accounts.read(1).code(), data::kOk);
    st.accounts.rec.nav = Decimal<7, 2>::from_units(cents);
    const Outcome o = reports::print_registry(st, devices, delivery);
    EXPECT_FALSE(delivery.failed) << delivery.error.text;
    return o;
  }
};

// The n-th of a run of deposits of 100.00 at 10.00 for 10.000 shares, each on its own day
// from January 1, 1992 (28 days a month).
int month_of(int i) {
  return 1 + i / 28;
}
int day_of(int i) {
  return 1 + i % 28;
}
std::string deposit_line(int i) {
  return detail(
      {"D", date_text(1992, month_of(i), day_of(i)), "       $100.00", "   $10.00", "     10.000"});
}

TEST(RegistryReport, AnEmptyRegistryGivesOnePageWithTheFundsNavAndBlankTotals) {
  RegistryReportRun r;
  EXPECT_EQ(r.print(), Outcome::kCompleted);
  EXPECT_EQ(r.device.bytes(), "\r" + header(kGrowthTitle, " 9/30/92") +
                                  totals("   $11.00", blanks(13), blanks(17)) + footer(48, "  1"));
  EXPECT_EQ(r.st.report_page, 1);
  EXPECT_EQ(r.opened, (std::vector<std::string>{"LPT1", "LPT1"}));
  EXPECT_EQ(r.st.device_name, "LPT1");
}

// 51 body lines a page: a detail that fills the page stays on it; the 3-line totals band
// follows on the page only when it fits.
TEST(RegistryReport, PagesBreakAtFiftyOneBodyLines) {
  struct Case {
    int transactions;
    std::string total_shares, total_value;
    std::function<std::string(const std::string& details)> layout;
  };
  const std::string head1 = header(kGrowthTitle, " 9/30/92");
  const Case cases[] = {
      {48, "      480.000", "        $5,280.00",
       [&](const std::string& d) {
         return head1 + d + totals("   $11.00", "      480.000", "        $5,280.00") +
                footer(0, "  1");
       }},
      {49, "      490.000", "        $5,390.00",
       [&](const std::string& d) {
         return head1 + d + footer(2, "  1") + header(kGrowthTitle, " 9/30/92") +
                totals("   $11.00", "      490.000", "        $5,390.00") + footer(48, "  2");
       }},
      {51, "      510.000", "        $5,610.00",
       [&](const std::string& d) {
         return head1 + d + footer(0, "  1") + header(kGrowthTitle, " 9/30/92") +
                totals("   $11.00", "      510.000", "        $5,610.00") + footer(48, "  2");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transactions);
    RegistryReportRun r;
    // Added latest first: the report lists them by date.
    for (int i = c.transactions - 1; i >= 0; --i)
      r.add(make_date(1992, month_of(i), day_of(i)), "Deposit", 10000, 1000, 10000);
    std::string details;
    for (int i = 0; i < c.transactions; ++i)
      details += deposit_line(i);
    EXPECT_EQ(r.print(), Outcome::kCompleted);
    EXPECT_EQ(r.device.bytes(), "\r" + c.layout(details));
  }
}

TEST(RegistryReport, TheFiftySecondTransactionStartsPageTwoUnderItsHeader) {
  RegistryReportRun r;
  for (int i = 0; i < 52; ++i)
    r.add(make_date(1992, month_of(i), day_of(i)), "Deposit", 10000, 1000, 10000);
  std::string page1;
  for (int i = 0; i < 51; ++i)
    page1 += deposit_line(i);
  EXPECT_EQ(r.print(), Outcome::kCompleted);
  EXPECT_EQ(r.device.bytes(), "\r" + header(kGrowthTitle, " 9/30/92") + page1 + footer(0, "  1") +
                                  header(kGrowthTitle, " 9/30/92") + deposit_line(51) +
                                  totals("   $11.00", "      520.000", "        $5,720.00") +
                                  footer(47, "  2"));
  EXPECT_EQ(r.st.report_page, 2);
}

// The columns of one transaction and the totals it gives: signs, blanks for zeros,
// rounding halves away from zero, and '*' across a column a value does not fit.
TEST(RegistryReport, ValuesPrintInTheirColumnLayouts) {
  struct Case {
    const char* what;
    DayNumber date;
    const char* action;
    std::int64_t cents, nav_cents, thousandths;
    std::int64_t fund_nav_cents;
    std::string detail_line;
    std::string nav, shares, value;  // of the totals band
  };
  const DayNumber jan5 = make_date(1992, 1, 5);
  const Case cases[] = {
      {"a withdrawal: minus signs in its columns, the totals as magnitudes", jan5, "Withdraw",
       -10000, 1250, -8000, 1100,
       detail({"W", " 1/05/92", "      $-100.00", "   $12.50", "     -8.000"}), "   $11.00",
       "        8.000", "           $88.00"},
      {"a deposit with grouping; the fund's NAV, not the transaction's, values the shares",
       make_date(1999, 12, 31), "Deposit", 123456789, 999999, 1234567, 1234,
       detail({"D", "12/31/99", " $1,234,567.89", "$9,999.99", "  1,234.567"}), "   $12.34",
       "    1,234.567", "       $15,234.56"},
      {"the largest amount that fits, and one that does not", jan5, "Capital Gain", 999999999, 100,
       0, 1100, detail({"C", " 1/05/92", " $9,999,999.99", "    $1.00", blanks(11)}), "   $11.00",
       blanks(13), blanks(17)},
      {"an amount of 10,000,000.00 fills its column with '*'", jan5, "Interest", 1000000000, 100,
       100, 1100, detail({"I", " 1/05/92", stars(14), "    $1.00", "      0.100"}), "   $11.00",
       "        0.100", "            $1.10"},
      {"zeros print blank, a zero date too", 0, "Interest", 0, 0, 0, 1100,
       detail({"I", blanks(8), blanks(14), blanks(9), blanks(11)}), "   $11.00", blanks(13),
       blanks(17)},
      {"100,000 shares do not fit the shares column", jan5, "Deposit", 100000000, 1000, 100000000,
       1000, detail({"D", " 1/05/92", " $1,000,000.00", "   $10.00", stars(11)}), "   $10.00",
       "  100,000.000", "    $1,000,000.00"},
      {"a value of 0.004 rounds to nothing and prints blank", jan5, "Deposit", 1, 1, 400, 1,
       detail({"D", " 1/05/92", "         $0.01", "    $0.01", "      0.400"}), "    $0.01",
       "        0.400", blanks(17)},
      {"a value of 0.005 rounds up to 0.01", jan5, "Deposit", 1, 1, 500, 1,
       detail({"D", " 1/05/92", "         $0.01", "    $0.01", "      0.500"}), "    $0.01",
       "        0.500", "            $0.01"},
      {"a total value beyond ten integer digits fills its column with '*'", jan5, "Deposit",
       99999999999, 9999999, 999999999, 9999999,
       detail({"D", " 1/05/92", stars(14), stars(9), stars(11)}), stars(9), "  999,999.999",
       stars(17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryReportRun r;
    r.add(c.date, c.action, c.cents, c.nav_cents, c.thousandths);
    EXPECT_EQ(r.print_with_nav(c.fund_nav_cents), Outcome::kCompleted);
    EXPECT_EQ(r.device.bytes(), "\r" + header(kGrowthTitle, " 9/30/92") + c.detail_line +
                                    totals(c.nav, c.shares, c.value) + footer(47, "  1"));
  }
}

TEST(RegistryReport, TotalSharesAreTheSignedSumAndBeyondSevenDigitsPrintStars) {
  struct Case {
    std::vector<std::pair<std::int64_t, std::string>> shares;  // thousandths, as printed
    std::string total_shares, total_value;
  };
  const std::pair<std::int64_t, std::string> most{999999999, stars(11)};
  const Case cases[] = {
      // 10.125 + 5.250 - 3.333 = 12.042 shares at 11.00: 132.462, printed 132.46.
      {{{10125, "     10.125"}, {5250, "      5.250"}, {-3333, "     -3.333"}},
       "       12.042",
       "          $132.46"},
      // Eleven times 999,999.999 shares: 10,999,999.989 needs eight integer digits; its
      // value 120,999,999.879 is printed 120,999,999.88.
      {std::vector<std::pair<std::int64_t, std::string>>(11, most), stars(13), "  $120,999,999.88"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total_shares);
    RegistryReportRun r;
    std::string details;
    for (std::size_t i = 0; i < c.shares.size(); ++i) {
      const int day = static_cast<int>(i) + 1;
      r.add(make_date(1992, 3, day), "Deposit", 100, 100, c.shares[i].first);
      details +=
          detail({"D", date_text(1992, 3, day), "         $1.00", "    $1.00", c.shares[i].second});
    }
    EXPECT_EQ(r.print(), Outcome::kCompleted);
    const int fill = 51 - static_cast<int>(c.shares.size()) - 3;
    EXPECT_EQ(r.device.bytes(), "\r" + header(kGrowthTitle, " 9/30/92") + details +
                                    totals("   $11.00", c.total_shares, c.total_value) +
                                    footer(fill, "  1"));
  }
}

// "Registry for Fund:  " and the fund's name without its trailing blanks, centred in 80
// columns: the L characters after (81 - L) / 2 blanks.
TEST(RegistryReport, TheTitleIsCentred) {
  struct Case {
    std::string fund;
    int column;  // where "Registry" starts
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", 16},  // 50 characters
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ123", 17},   // 49
      {"Growth      ", 28},                    // 26
      {"", 32},                                // "Registry for Fund:" alone, 18
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fund);
    RegistryReportRun r;
    EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
    r.st.selected_fund = c.fund;
    reports::print_registry(r.st, r.devices, r.delivery);
    const std::string title = std::string(trim_right("Registry for Fund:  " + c.fund));
    ASSERT_GT(r.device.bytes().size(), 82u);
    EXPECT_EQ(r.device.bytes().substr(0, 82), "\r" + line(80, {{c.column, title}}) + "\n");
  }
}

// The report date is taken again after every transaction: a page header printed after
// midnight shows the new day.
TEST(RegistryReport, APageHeaderAfterMidnightShowsTheNewDate) {
  RegistryReportRun r;
  for (int i = 0; i < 52; ++i)
    r.add(make_date(1992, month_of(i), day_of(i)), "Deposit", 10000, 1000, 10000);
  r.clock.set_today(make_date(1992, 12, 31));
  const std::string fortieth = deposit_line(39);
  r.on_write = [&r, &fortieth](std::string_view bytes) {
    if (bytes == fortieth) r.clock.set_today(make_date(1993, 1, 1));
  };
  std::string page1;
  for (int i = 0; i < 51; ++i)
    page1 += deposit_line(i);
  EXPECT_EQ(r.print(), Outcome::kCompleted);
  EXPECT_EQ(r.device.bytes(), "\r" + header(kGrowthTitle, "12/31/92") + page1 + footer(0, "  1") +
                                  header(kGrowthTitle, " 1/01/93") + deposit_line(51) +
                                  totals("   $11.00", "      520.000", "        $5,720.00") +
                                  footer(47, "  2"));
}

// The current transaction read back; with none current, the buffer as it was, not the
// last transaction listed.
TEST(RegistryReport, AfterTheReportTheRegistrysCurrentRecordIsReadBack) {
  for (const data::RecordNumber current : {2u, 0u}) {
    SCOPED_TRACE(current);
    RegistryReportRun r;
    r.add(make_date(1992, 1, 2), "Deposit", 10000, 1000, 10000);
    r.add(make_date(1992, 1, 1), "Interest", 500, 1000, 500);
    (void)r.st.registry.read(current);
    if (current == 0) r.st.registry.rec.date = make_date(1992, 6, 1);
    const data::RegistryRecord before = r.st.registry.rec;
    EXPECT_EQ(r.print(), Outcome::kCompleted);
    EXPECT_EQ(r.st.registry.current_record(), current);
    EXPECT_EQ(r.st.registry.rec, before);
    EXPECT_EQ(r.st.accounts.rec.name.clipped(), "Growth");
  }
}

TEST(RegistryReport, CtrlEscWhilePrintingEndsThePageWithItsFooterAndNoTotals) {
  RegistryReportRun r;
  for (int i = 0; i < 3; ++i)
    r.add(make_date(1992, 1, i + 1), "Deposit", 10000, 1000, 10000);
  const std::string first = deposit_line(0);
  r.on_write = [&r, &first](std::string_view bytes) {
    if (bytes == first) r.keyboard.type(kCtrlEsc);
  };
  EXPECT_EQ(r.print(), Outcome::kCancelled);
  EXPECT_EQ(r.device.bytes(), "\r" + header(kGrowthTitle, " 9/30/92") + first + footer(50, "  1"));
  EXPECT_EQ(r.st.device_name, "LPT1");
}

// The whole procedure: the report, then the main menu.
TEST(RegistryReport, TheReportEndsByRestartingTheMainMenu) {
  RegistryReportRun r;
  r.add(make_date(1992, 1, 5), "Withdraw", -10000, 1250, -8000);
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  bool restarted = false;
  try {
    reports::run_registry(r.st, r.devices);
  } catch (const Restart& e) {
    restarted = e.target == menu_stand_in;
  }
  EXPECT_TRUE(restarted);
  EXPECT_EQ(r.device.bytes(),
            "\r" + header(kGrowthTitle, " 9/30/92") +
                detail({"W", " 1/05/92", "      $-100.00", "   $12.50", "     -8.000"}) +
                totals("   $11.00", "        8.000", "           $88.00") + footer(47, "  1"));
  EXPECT_TRUE(r.display.showed_at(12, 35, "Printing...."));
}

// ---- the fund prompt -----------------------------------------------------------------------

// A stand-in for the fund picker: Enter picks the fund in the ACCOUNTS buffer (or the first
// after the name there), any other key leaves without a choice.
void picker_stand_in(Station& st) {
  if (st.form_action != Request::kSelect) return;
  if (st.screen.wait_key() != kEnter) return;
  if (st.accounts.current_record() == 0) {
    (void)st.accounts.position(data::Start::at_value(data::AccountRecord::kAccountKey));
    if (!st.accounts.next().ok()) return;
  }
  st.form_action = Request::kDone;
}

// Two funds, Alpha and Beta; Beta, the fund used last, has one transaction. The report
// goes to the console, that is to the station's report text file and its viewer.
struct PromptRun : testing::StationRun {
  PromptRun() {
    st.procedures.main_menu = menu_stand_in;
    st.procedures.fund_picker = picker_stand_in;
    testing::TestStation::open_or_create(st.accounts);
    add_fund("Alpha", "ALPHA___");
    add_fund("Beta", "BETA____", 12.5);
    st.selected_fund = "Beta";
    st.device_name = "CON";
    testing::TestStation& o = other_station();
    o.registry.set_name("BETA____");
    testing::TestStation::open_or_create(o.registry);
    o.registry.rec = testing::transaction(make_date(1992, 1, 15), 100.0);
    EXPECT_EQ(o.registry.add().code(), data::kOk);
    EXPECT_EQ(o.registry.close().code(), data::kOk);
  }
  int status = -1;
  void prompt() {
    st.screen.blank_area();
    status = run_program(st, GET_F_PRT);
  }
};

TEST(RegistryPrompt, ThePickerOpensAtTheLastFundAndEnterPrintsItsRegistry) {
  PromptRun r;
  r.keyboard.type(kEnter);  // the picker stands on Beta
  r.keyboard.wait(1);       // the viewer: its first key shows the first 23 lines
  r.keyboard.type(' ');
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);  // left at the next page
  r.prompt();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.st.form_message, "main menu");
  EXPECT_TRUE(r.keyboard.done());
  EXPECT_TRUE(r.display.showed_at(1, 15, "Enter Fund to Access:  Beta"));
  // The viewer shows the report's lines from row 1, column 1: the title's 24 characters
  // after (81 - 24) / 2 = 28 blanks, the transaction on line 7.
  EXPECT_TRUE(r.display.showed_at(1, 1, line(80, {{29, "Registry for Fund:  Beta"}})));
  EXPECT_TRUE(r.display.showed_at(7, 1,
                                  line(78, {{4, "D"},
                                            {10, " 1/15/92"},
                                            {26, "       $100.00"},
                                            {55, "   $10.00"},
                                            {68, "     10.000"}})));
  EXPECT_EQ(r.st.registry.name(), "BETA____.DAT");
  EXPECT_FALSE(testing::report_text_file_exists(r.st));
  EXPECT_EQ(r.st.device_name, "CON");
}

TEST(RegistryPrompt, LeavingThePickerReturnsToTheMenuWithoutAReport) {
  for (const Key key : {kEsc, kCtrlEsc}) {
    SCOPED_TRACE(static_cast<int>(key));
    PromptRun r;
    // A registry left open by an earlier use: the prompt closes it.
    r.st.registry.set_name("ALPHA___");
    testing::TestStation::open_or_create(r.st.registry);
    r.st.selected_fund = "Alpha";
    r.keyboard.type(key);
    r.prompt();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.st.form_message, "main menu");  // returned, no restart
    EXPECT_EQ(r.st.selected_fund, "Alpha");
    EXPECT_FALSE(r.st.registry.is_open());
    EXPECT_FALSE(testing::report_text_file_exists(r.st));
    EXPECT_FALSE(r.display.showed("Registry for Fund:"));
    EXPECT_TRUE(r.keyboard.done());
  }
}

TEST(RegistryPrompt, AFundWithoutARegistryGetsAnEmptyOneAndAnEmptyReport) {
  PromptRun r;
  r.st.selected_fund = "Alpha";
  r.keyboard.type(kEnter);
  r.keyboard.wait(1);
  r.keyboard.type(' ');
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.prompt();
  EXPECT_EQ(r.st.form_message, "main menu");
  EXPECT_TRUE(std::filesystem::exists(r.dir.file("ALPHA___.DAT")));
  EXPECT_TRUE(r.display.showed_at(1, 1, line(80, {{29, "Registry for Fund:  Alpha"}})));
  EXPECT_TRUE(r.display.showed_at(8, 1, line(31, {{4, "NAV:"}, {23, "   $10.00"}})));
}

// The registry's keys must be rebuilt while another station has it open: the message, a
// key, and the main menu again; the report, which would halt on the closed registry, is
// not started.
TEST(RegistryPrompt, ARegistryThatCannotBeOpenedReturnsToTheMenuWithoutAHalt) {
  PromptRun r;
  testing::TestStation holder(posix_env(), r.dir.path());
  holder.registry.set_name("BETA____");
  ASSERT_EQ(holder.registry.open(data::Sharing::kShared).code(), data::kOk);
  std::filesystem::remove(r.dir.file("BETA____.IX1"));
  r.keyboard.type(kEnter);
  r.keyboard.type('x');  // the key the message waits for
  r.prompt();
  EXPECT_TRUE(r.display.showed_at(
      25, 1, centre("EXCLUSIVE ACCESS REQUIRED TO REBUILD KEYS FOR REGISTRY", 80)));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.st.form_message, "main menu");
  EXPECT_FALSE(r.st.registry.is_open());
  EXPECT_FALSE(r.display.showed("ERROR CODE"));
  EXPECT_FALSE(testing::report_text_file_exists(r.st));
  EXPECT_TRUE(r.keyboard.done());
}

// ACCOUNTS left closed at the start (its keys wanted a rebuild another station's use
// prevented): the prompt does not read the closed file, which would halt; the picker says
// why, and the prompt returns to the main menu.
TEST(RegistryPrompt, FundsThatCannotBeOpenedYetDoNotHalt) {
  PromptRun r;
  EXPECT_EQ(r.st.accounts.close().code(), data::kOk);
  r.keyboard.type(kEsc);  // the key the picker waits for
  r.prompt();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.st.form_message, "main menu");
  EXPECT_FALSE(r.display.showed("ERROR CODE"));
  EXPECT_TRUE(r.keyboard.done());
}

}  // namespace
}  // namespace kestrel
