#include <gtest/gtest.h>

#include "funds/funds.h"
#include "harness/files.h"
#include "harness/screen.h"
#include "harness/station_run.h"
#include "harness/test_dir.h"

namespace kestrel {
namespace {

using namespace keys;
using testing::row_text;

struct ListRun : testing::StationRun {
  ListRun() { testing::TestStation::open_or_create(st.accounts); }

  // The list line k (1-11) as shown on the last screen: the window is at row 2, col 2.
  [[nodiscard]] std::string line(int k, int col = 3, int width = 30) const {
    return row_text(display.shown, 6 + k, 1 + col, width);
  }
  void run() {
    st.screen.blank_area(18, 25, 1, 14);  // the menu item the list opens from
    ACCOUNT_T(st);
  }
};

std::string name_at(const ListRun& r, int k) {
  return std::string(trim_right(r.line(k)));
}

TEST(FundList, ShowsTheFundsInNameOrderWithTheirValues) {
  ListRun r;
  r.add_fund("Zeta", "Z", 12.5, 100);
  r.add_fund("alpha", "A", 1.0, 0);
  r.add_fund("Big", "B", 9999.99, 9999999.999);
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(name_at(r, 1), "alpha");
  EXPECT_EQ(name_at(r, 2), "Big");
  EXPECT_EQ(name_at(r, 3), "Zeta");
  // NAV, marker, shares, value columns of Zeta: $12.50, 100.000, $1,250.00.
  EXPECT_EQ(r.line(3, 35, 9), "   $12.50");
  EXPECT_EQ(r.line(3, 47, 13), "      100.000");
  EXPECT_EQ(r.line(3, 62, 13), "    $1,250.00");
  EXPECT_EQ(r.line(1, 47, 13), std::string(13, ' '));  // 0 shares: blank
  EXPECT_EQ(r.line(1, 62, 13), std::string(13, ' '));
  EXPECT_EQ(r.line(2, 62, 13), std::string(13, '*'));  // beyond 9,999,999.99
  EXPECT_EQ(r.display.at(3, 26, 30), "Available Mutual Fund Accounts");
  EXPECT_EQ(r.display.at(5, 6, 4), "Name");
  EXPECT_EQ(r.display.at(5, 42, 3), "NAV");
  EXPECT_EQ(r.display.at(5, 55, 6), "Shares");
  EXPECT_EQ(r.display.at(5, 71, 5), "Value");
  EXPECT_EQ(r.display.at(19, 17, 16), "Search for Fund:");
  EXPECT_EQ(r.display.at(21, 17, 47), "<Ins> Adds  <Del> Deletes  <Ctrl-U> Updates NAV");
  EXPECT_EQ(r.st.form_action, Request::kDone);
}

TEST(FundList, AnEmptyFileOpensTheFormAndEscThereClosesTheList) {
  ListRun r;
  r.st.form_action = Request::kChange;
  r.keyboard.type(kEsc);  // in the form's NAME
  r.run();
  // The form over the list: its window at row 8, column 15.
  EXPECT_TRUE(r.display.showed_at(9, 30, "Fund Entry/Edit Form"));
  EXPECT_EQ(r.st.form_action, Request::kChange);  // as it was
  EXPECT_TRUE(r.keyboard.done());

  ListRun a;
  a.keyboard.type("Only Fund");
  a.keyboard.type(kEnter);
  a.keyboard.type("ONLY");
  a.keyboard.type(kEnter);
  a.keyboard.type(kCtrlEsc);
  a.run();
  EXPECT_EQ(name_at(a, 1), "Only Fund");
  EXPECT_EQ(a.st.accounts.state().records, 1u);
}

TEST(FundList, ScrollingAndPaging) {
  ListRun r;
  r.add_funds(12);
  // Down to line 11, Down again scrolls: the twelfth fund shows on line 11.
  for (int i = 0; i < 11; ++i)
    r.keyboard.type(kDown);
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlPgUp);
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlPgDn);
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.run();
  // The screens shown along the way.
  bool scrolled = false, first = false;
  for (const CellBuffer& b : r.display.buffers) {
    const std::string l1(trim_right(row_text(b, 7, 4, 30))),
        l11(trim_right(row_text(b, 17, 4, 30)));
    if (l1 == "Fund 02" && l11 == "Fund 12") scrolled = true;
    if (l1 == "Fund 01" && l11 == "Fund 11") first = true;
  }
  EXPECT_TRUE(scrolled);
  EXPECT_TRUE(first);
  // After Ctrl-PgDn the last page, the bar on its last line (black on green).
  EXPECT_EQ(name_at(r, 11), "Fund 12");
  EXPECT_EQ(testing::colour_at(r.display.shown, 17, 4),
            screen::attr(screen::kBlack, screen::kGreen));
}

TEST(FundList, TypedLettersSearchOnceAndOtherKeysClearTheSearch) {
  ListRun r;
  for (const char* n : {"Aardvark", "Abacus", "Able", "Beta", "Gamma"})
    r.add_fund(n, n);
  r.keyboard.type("ab");  // both typed before the search runs
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.run();
  // The page begins at "Abacus", or is the last page with the bar on it.
  const CellBuffer& s = r.display.shown;
  int bar = 0;
  for (int k = 1; k <= 5; ++k) {
    if (testing::colour_at(s, 6 + k, 4) == screen::attr(screen::kBlack, screen::kGreen)) bar = k;
  }
  ASSERT_GT(bar, 0);
  EXPECT_EQ(std::string(trim_right(row_text(s, 6 + bar, 4, 30))), "Abacus");
  EXPECT_EQ(row_text(s, 19, 35, 2), "ab");
}

TEST(FundList, BackspaceSearchesAgainAndAnotherKeyEmptiesTheSearch) {
  ListRun r;
  for (const char* n : {"Aardvark", "Abacus", "Beta", "Gamma"})
    r.add_fund(n, n);
  r.keyboard.type("ga");
  r.keyboard.wait(1);
  r.keyboard.type(kBackspace);  // "g": searched again
  r.keyboard.wait(1);
  r.keyboard.type(kPgUp);  // any other key reaching the list empties the search text
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.run();
  bool g_searched = false;
  for (const CellBuffer& b : r.display.buffers) {
    if (row_text(b, 19, 35, 2) == "g " &&
        testing::colour_at(b, 10, 4) == screen::attr(screen::kBlack, screen::kGreen)) {
      g_searched = true;  // the bar on Gamma, line 4 of the last page
    }
  }
  EXPECT_TRUE(g_searched);
  EXPECT_EQ(row_text(r.display.shown, 19, 35, 30), std::string(30, ' '));
}

// A key that only moves the bar clears the search text too, at once: the next letter
// starts a new search.
TEST(FundList, MovingTheBarClearsTheSearch) {
  ListRun r;
  for (const char* n : {"Aardvark", "Gamma", "Iris", "Igloo"})
    r.add_fund(n, n);
  std::vector<std::string> seen;
  r.st.screen.set_idle([&] { seen.push_back(row_text(r.cells(), 19, 35, 3)); });
  r.keyboard.type("i");
  r.keyboard.wait(20);
  r.keyboard.type(kUp);
  r.keyboard.wait(20);
  r.keyboard.type("g");
  r.keyboard.wait(20);
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"i  ", "   ", "g  "}));
  EXPECT_FALSE(r.display.showed("ig"));
}

TEST(FundList, ElevenFundsAreOnePageForEveryPagingKey) {
  ListRun r;
  r.add_funds(11);
  for (Key k : {kPgDn, kPgUp, kCtrlPgUp, kCtrlPgDn}) {
    r.keyboard.type(k);
    r.keyboard.wait(1);
  }
  r.keyboard.type(kCtrlEsc);
  r.run();
  for (const CellBuffer& b : r.display.buffers) {
    EXPECT_EQ(std::string(trim_right(row_text(b, 7, 4, 30))), "Fund 01");
    EXPECT_EQ(std::string(trim_right(row_text(b, 17, 4, 30))), "Fund 11");
  }
  // Ctrl-PgDn put the bar on the last fund.
  EXPECT_EQ(testing::colour_at(r.display.shown, 17, 4),
            screen::attr(screen::kBlack, screen::kGreen));
}

TEST(FundList, NamesTakeAnyCharacterOfTheCodePage) {
  ListRun r;
  r.keyboard.type("Caf\x82 \xDB\xB1\xFE");  // é and block characters
  r.keyboard.type(kEnter);
  r.keyboard.type("c\x82");
  r.keyboard.type(kEnter);
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  EXPECT_EQ(r.st.accounts.rec.name.clipped(), "Caf\x82 \xDB\xB1\xFE");
  EXPECT_EQ(r.st.accounts.rec.abbreviation.view(), "c\x82______");
}

// A search for the first name from another page: the page starts at the first fund.
TEST(FundList, SearchForTheFirstNameFromTheLastPage) {
  ListRun r;
  r.add_funds(17);
  r.keyboard.type(kCtrlPgDn);
  r.keyboard.wait(1);
  r.keyboard.type("Fund 0");
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(name_at(r, 1), "Fund 01");
  EXPECT_EQ(name_at(r, 11), "Fund 11");
  EXPECT_EQ(testing::colour_at(r.display.shown, 7, 4),
            screen::attr(screen::kBlack, screen::kGreen));
}

TEST(FundList, SearchBeyondTheLastNameShowsTheLastFund) {
  ListRun r;
  r.add_funds(3);
  r.keyboard.type("zz");
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(testing::colour_at(r.display.shown, 9, 4),
            screen::attr(screen::kBlack, screen::kGreen));
  EXPECT_EQ(name_at(r, 3), "Fund 03");
}

TEST(FundList, InsAddsAndDelDeletesKeepingTheLine) {
  ListRun r;
  r.add_funds(3);
  r.keyboard.type(kIns);
  r.keyboard.type("Fund 00");
  r.keyboard.type(kEnter);
  r.keyboard.type("F00");
  r.keyboard.type(kEnter);
  r.keyboard.wait(1);
  r.keyboard.type(kDown);
  r.keyboard.type(kDel);
  r.keyboard.type(kEnter);  // confirm
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(r.st.accounts.state().records, 3u);
  EXPECT_EQ(name_at(r, 1), "Fund 00");
  EXPECT_EQ(name_at(r, 2), "Fund 02");
  EXPECT_EQ(name_at(r, 3), "Fund 03");
  EXPECT_EQ(name_at(r, 4), "");
  EXPECT_EQ(testing::colour_at(r.display.shown, 8, 4),
            screen::attr(screen::kBlack, screen::kGreen));
}

// NAV times shares to the cent, computed exactly and rounded once: 1.15 x 1.500 is 1.725,
// shown as 1.73 (in double the product is 1.7249999999999999 and would show 1.72).
TEST(FundList, TheValueIsTheExactProductRoundedOnce) {
  const std::tuple<double, double, const char*> cases[] = {
      {1.15, 1.5, "$1.73"}, {4.35, 0.1, "$0.44"}, {0.01, 0.5, "$0.01"}, {2.5, 0.002, "$0.01"}};
  for (const auto& [nav, shares, shown] : cases) {
    ListRun r;
    r.add_fund("Exact", "E", nav, shares);
    r.keyboard.type(kCtrlEsc);
    r.run();
    EXPECT_EQ(trim(r.line(1, 62, 13)), std::string(shown)) << nav << " x " << shares;
  }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The frames shown that hold `text`, in order.
std::vector<std::string> frames_with(const testing::VirtualDisplay& d, std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& f : d.frames)
    if (f.find(text) != std::string::npos) out.push_back(f);
  return out;
}

// Ctrl-R: every fund's returns, a line each in name order, paged as the fund list pages,
// and the total of all funds under them; Esc gives the fund list back.
TEST(FundList, CtrlRShowsTheReturnsOfEveryFundAndTheTotal) {
  ListRun r;  // today is 09/30/92
  r.add_funds(16);
  for (const char* abbrev : {"F01", "F16"}) {
    data::Table<data::RegistryRecord> reg(r.st.files, abbrev);
    testing::TestStation::open_or_create(reg);
    reg.rec.date = make_date(1991, 9, 30);
    reg.rec.action = "Deposit";
    reg.rec.transaction = Decimal<11, 2>::from_units(100000);
    reg.rec.nav = Decimal<7, 2>::from_units(1000);
    reg.rec.shares = Decimal<9, 3>::from_units(100000);
    ASSERT_EQ(reg.add().code(), data::kOk);
  }
  r.keyboard.type(ctrl('R'));
  r.keyboard.type(kPgDn);
  r.keyboard.type(kEsc);
  r.keyboard.type(kCtrlEsc);
  r.run();
  const std::vector<std::string> shown = frames_with(r.display, "Returns of the Funds");
  ASSERT_FALSE(shown.empty());
  const std::string& first = shown.front();
  const std::string& paged = shown.back();
  // 100 shares at today's NAV of 10.00 in each of two funds.
  EXPECT_NE(
      first.find("Fund 01                       $1,000.00                     0.00      0.00"),
      std::string::npos)
      << first;
  EXPECT_EQ(first.find("Fund 15"), std::string::npos) << first;  // 14 lines a page
  EXPECT_NE(
      first.find("Fund 02                                                     none      none"),
      std::string::npos)
      << first;
  EXPECT_NE(paged.find("Fund 16                       $1,000.00"), std::string::npos) << paged;
  EXPECT_EQ(paged.find("Fund 01 "), std::string::npos) << paged;
  EXPECT_NE(
      paged.find("All funds                     $2,000.00                     0.00      0.00"),
      std::string::npos)
      << paged;
  EXPECT_EQ(r.display.at(3, 26, 30), "Available Mutual Fund Accounts");
  EXPECT_EQ(name_at(r, 1), "Fund 01");
}

}  // namespace
}  // namespace kestrel
