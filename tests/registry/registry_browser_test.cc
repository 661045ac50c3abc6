#include <gtest/gtest.h>

#include "harness/station_run.h"
#include "registry/registry_run.h"

namespace kestrel {
namespace {

using namespace keys;
using testing::RegistryRun;

DayNumber day(int m, int d, int y = 1992) {
  return make_date(y, m, d);
}

TEST(RegistryBrowser, TheBreakdownOfTheFund) {
  RegistryRun r;  // the fund's NAV is 11.00
  r.add(day(1, 15), "Deposit", 1000.00, 10.00, 100.000);
  r.add(day(2, 15), "Interest", 50.00, 10.00, 5.000);
  r.add(day(3, 15), "Capital Gain", 50.00, 10.00, 5.000);
  r.add(day(4, 15), "Withdraw", -100.00, 10.00, -10.000);
  r.keyboard.type(kCtrlEsc);
  EXPECT_EQ(r.browse(), 0);
  EXPECT_EQ(r.st.form_message, "main menu");
  EXPECT_EQ(r.at(1, 38, 30), "Growth");
  EXPECT_EQ(r.at(19, 67, 13), "$1,000.00");  // purchases
  EXPECT_EQ(r.at(20, 67, 13), "$100.00");    // reinvestments
  EXPECT_EQ(r.at(21, 67, 13), "$1,000.00");  // dollars in fund
  EXPECT_EQ(r.at(22, 15, 9), "$11.00");      // current NAV
  EXPECT_EQ(r.at(22, 40, 13), "100.000");    // total shares
  EXPECT_EQ(r.at(22, 67, 13), "$1,100.00");  // cash value
  EXPECT_EQ(r.at(20, 5, 7), "10.00");        // growth %
  EXPECT_EQ(r.at(20, 16, 14), "$100.00");    // gain
  // The list in date order: the withdrawal shows its minus signs.
  EXPECT_EQ(r.at(7, 4, 1), "W");
  EXPECT_EQ(r.at(7, 10, 8), "4/15/92");
  EXPECT_EQ(r.at(7, 21, 14), "$-100.00");
  EXPECT_EQ(r.at(7, 50, 11), "-10.000");
  // Leaving stores the registry's total shares in the fund, and closes the registry.
  EXPECT_EQ(r.stored_fund().shares, (Decimal<13, 3>::from_double(100.0)));
  EXPECT_FALSE(r.st.registry.is_open());
}

TEST(RegistryBrowser, NoDepositsAndMoreWithdrawnThanPaidIn) {
  RegistryRun r;
  r.add(day(1, 15), "Interest", 100.00, 10.00, 10.000);
  r.add(day(2, 15), "Withdraw", -300.00, 10.00, -30.000);
  r.keyboard.type(kCtrlEsc);
  r.browse();
  EXPECT_EQ(r.at(19, 67, 13), "");          // no purchases: blank
  EXPECT_EQ(r.at(20, 5, 7), "0.00");        // growth shown also when zero
  EXPECT_EQ(r.at(21, 67, 13), "$200.00");   // -200.00 shown as its magnitude
  EXPECT_EQ(r.at(20, 16, 14), "$-220.00");  // the gain is the cash value: 11.00 x -20
}

TEST(RegistryBrowser, PagesStayFullAndFindDateGoesToTheLastWhenNoneIsLater) {
  RegistryRun r;
  // Twenty transactions typed in no order of their dates.
  const int days[] = {17, 3, 9, 20, 1, 14, 6, 11, 19, 2, 8, 16, 5, 12, 18, 4, 10, 15, 7, 13};
  for (int d : days)
    r.add(day(5, d), "Deposit", 10.00, 10.00, 1.000);
  r.keyboard.type(kCtrlPgDn);  // the last page, the bar on its last row
  r.keyboard.wait(1);
  r.keyboard.type("12/31/99");  // later than every transaction
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.browse();
  // The last page: 05/07 to 05/20 on rows 4-17.
  EXPECT_EQ(r.at(4, 10, 8), "5/07/92");
  EXPECT_EQ(r.at(17, 10, 8), "5/20/92");
  EXPECT_TRUE(r.display.showed_at(24, 14, "12/31/99"));  // in Find Date
  // The first page showed 05/01 to 05/14.
  bool first_page = false;
  for (const CellBuffer& c : r.display.buffers)
    first_page |= testing::row_text(c, 4, 10, 8) == " 5/01/92" &&
                  testing::row_text(c, 17, 10, 8) == " 5/14/92";
  EXPECT_TRUE(first_page);
}

// Another station adds a transaction while this one browses: the figures, and the total
// stored in the fund on leaving, include it.
TEST(RegistryBrowser, TheFiguresIncludeAnotherStationsTransactions) {
  RegistryRun r;
  r.add(day(1, 15), "Deposit", 1000.00, 10.00, 100.000);
  r.meanwhile([](testing::TestStation& o) {
    testing::add_deposit(o, "GROWTH__", day(2, 1), 500.00, 10.00, 50.000);
    // and renames the fund
    EXPECT_EQ(o.accounts.read(1).code(), data::kOk);
    o.accounts.rec.name = "Growth by B";
    EXPECT_EQ(o.accounts.rewrite().code(), data::kOk);
  });
  r.keyboard.type(kPgDn);  // any key: the next pass shows the figures again
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.browse();
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.at(19, 67, 13), "$1,500.00");
  EXPECT_EQ(r.at(22, 40, 13), "150.000");
  const data::AccountRecord fund = r.stored_fund();
  EXPECT_EQ(fund.shares, (Decimal<13, 3>::from_double(150.0)));
  EXPECT_EQ(fund.name.clipped(), "Growth by B");  // the other station's change stays
}

// Twenty transactions on 05/01 ... 05/20, added in no order of their dates.
void twenty(RegistryRun& r) {
  const int days[] = {17, 3, 9, 20, 1, 14, 6, 11, 19, 2, 8, 16, 5, 12, 18, 4, 10, 15, 7, 13};
  for (int d : days)
    r.add(day(5, d), "Deposit", 10.00, 10.00, 1.000);
}

// The row (4-17) the selection bar stands on in a screen, or 0.
int bar_row(const CellBuffer& cells) {
  for (int row = 4; row <= 17; ++row) {
    if (testing::colour_at(cells, row, 40) != testing::colour_at(cells, 3, 40) &&
        testing::colour_at(cells, row, 40) ==
            screen::highlight(screen::attr(screen::kBlue, screen::kCyan)))
      return row;
  }
  return 0;
}

TEST(RegistryBrowser, FindDateTypedQuicklyAndANinthCharacterIgnored) {
  RegistryRun r;
  twenty(r);
  r.keyboard.type("05/15/927");  // typed at once: the ninth character is ignored
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.browse();
  EXPECT_TRUE(r.display.showed_at(24, 1, " Find Date:  05/15/92 "));
  EXPECT_FALSE(r.display.showed("05/15/927"));
  // Fewer than 14 follow 05/15: the last page, the bar on 05/15.
  EXPECT_EQ(r.at(4, 10, 8), "5/07/92");
  EXPECT_EQ(r.at(17, 10, 8), "5/20/92");
  EXPECT_EQ(bar_row(r.display.shown), 12);
}

// A date on or before the first transaction, typed from the last page: the first page,
// the bar on the first transaction.
TEST(RegistryBrowser, FindDateOnOrBeforeTheFirstTransaction) {
  for (const char* date : {"05/01/92", "1/1/80"}) {
    RegistryRun r;
    twenty(r);
    r.keyboard.type(kCtrlPgDn);
    r.keyboard.wait(1);
    r.keyboard.type(date);
    r.keyboard.wait(1);
    r.keyboard.type(kCtrlEsc);
    r.browse();
    EXPECT_EQ(r.at(4, 10, 8), "5/01/92") << date;
    EXPECT_EQ(r.at(17, 10, 8), "5/14/92") << date;
    EXPECT_EQ(bar_row(r.display.shown), 4) << date;
  }
}

// The screens seen at each idle pass of the browser (every wait of 20 ticks in the key
// script gives one).
struct Seen {
  std::vector<CellBuffer> screens;
  std::vector<int> form_tops;  // the top row of the newest window, when it is the form
  explicit Seen(RegistryRun& r) {
    r.st.screen.set_idle([this, &r] {
      screens.push_back(r.cells());
      const screen::Window* w = r.st.screen.top_window();
      form_tops.push_back(w && w->def().help == "ADD" ? w->top() : 0);
    });
  }
};

// Every key on the list that is not typing clears the Find Date text at once, the keys
// that only move the bar included: the next character starts a new text.
TEST(RegistryBrowser, KeysThatAreNotTypingClearFindDate) {
  RegistryRun r;
  twenty(r);
  Seen seen(r);
  r.keyboard.type("5/15/92");
  r.keyboard.wait(20);
  r.keyboard.type(kDown);
  r.keyboard.type(kDown);
  r.keyboard.wait(20);
  r.keyboard.type("7");
  r.keyboard.wait(20);
  r.keyboard.type(kCtrlEsc);
  r.browse();
  ASSERT_EQ(seen.screens.size(), 3u);
  EXPECT_EQ(testing::row_text(seen.screens[0], 24, 14, 8), "5/15/92 ");
  EXPECT_EQ(bar_row(seen.screens[0]), 12);
  EXPECT_EQ(testing::row_text(seen.screens[1], 24, 14, 8), "        ");
  EXPECT_EQ(bar_row(seen.screens[1]), 14);
  EXPECT_EQ(testing::row_text(seen.screens[2], 24, 14, 8), "7       ");
  EXPECT_FALSE(r.display.showed("5/15/927"));
}

// The transaction form opens next to the highlighted line: below it where it fits, else
// above it; a Find Date typed before does not move it.
TEST(RegistryBrowser, TheFormOpensNextToTheBar) {
  struct Case {
    int downs;
    const char* find;
    int bar, top;
  };
  const Case cases[] = {{0, "", 4, 5}, {13, "", 17, 4}, {0, "05/15/92", 12, 13}, {5, "", 9, 10}};
  for (const Case& c : cases) {
    RegistryRun r;
    twenty(r);
    Seen seen(r);
    r.keyboard.type(c.find);
    for (int i = 0; i < c.downs; ++i)
      r.keyboard.type(kDown);
    r.keyboard.wait(20);
    r.keyboard.type(kIns);
    r.keyboard.wait(20);
    r.keyboard.type(kCtrlEsc);
    r.keyboard.type(kCtrlEsc);
    r.browse();
    ASSERT_EQ(seen.screens.size(), 2u) << c.bar;
    EXPECT_EQ(bar_row(seen.screens[0]), c.bar) << c.bar;
    EXPECT_EQ(seen.form_tops[1], c.top) << c.bar;
  }
}

// Find Date reads a two-digit year in the window of today's year: 1/1/26 in 2026 is 1
// January 2026, not the transaction of 1926 that shows the same date.
TEST(RegistryBrowser, FindDateOfThisCentury) {
  RegistryRun r;
  r.clock.set_today(make_date(2026, 12, 21));
  r.add(make_date(1926, 1, 1), "Deposit", 10.00, 10.00, 1.000);
  twenty(r);
  for (int d = 1; d <= 20; ++d)
    r.add(make_date(2026, 1, d), "Deposit", 10.00, 10.00, 1.000);
  r.keyboard.type("1/1/26");
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.browse();
  EXPECT_EQ(r.at(4, 10, 8), "1/01/26");
  EXPECT_EQ(r.at(5, 10, 8), "1/02/26");
  EXPECT_EQ(bar_row(r.display.shown), 4);
}

TEST(RegistryBrowser, AnAddInsideThePageRebuildsItFromTheNewTransaction) {
  RegistryRun r;
  twenty(r);
  r.keyboard.type(kIns);
  r.keyboard.type("05/03/92");
  r.keyboard.type(kEnter);
  r.keyboard.type(kEnter);  // Deposit
  r.keyboard.type("77");
  r.keyboard.type(kEnter);
  r.keyboard.type("10");
  r.keyboard.type(kEnter);  // "I will Calculate Shares!"
  r.keyboard.type(kEnter);  // shares 7.700: written
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.browse();
  EXPECT_EQ(r.at(4, 10, 8), "5/03/92");
  EXPECT_EQ(r.at(4, 21, 14), "$77.00");
  EXPECT_EQ(bar_row(r.display.shown), 4);
  EXPECT_EQ(r.at(19, 67, 13), "$277.00");  // purchases
  EXPECT_EQ(r.at(22, 40, 13), "27.700");   // total shares
  EXPECT_EQ(r.stored_fund().shares, (Decimal<13, 3>::from_double(27.7)));
}

TEST(RegistryBrowser, ACancelledChangeOrDeleteLeavesEverything) {
  for (const Key key : {kEnter, kDel}) {
    RegistryRun r;
    twenty(r);
    r.keyboard.type(kDown);
    r.keyboard.type(key);   // the form on 05/02
    r.keyboard.type(kEsc);  // leaves the form: from DATE, or from the confirmation
    r.keyboard.wait(1);
    r.keyboard.type(kCtrlEsc);
    r.browse();
    EXPECT_TRUE(r.display.showed_at(7, 29, "Transaction Entry Form")) << key;
    EXPECT_EQ(r.at(19, 67, 13), "$200.00") << key;
    EXPECT_EQ(r.at(22, 40, 13), "20.000") << key;
    EXPECT_EQ(r.st.registry.state().records, 20u) << key;
    EXPECT_EQ(bar_row(r.display.shown), 5) << key;
  }
}

// A change and a delete through the form: the figures follow the transaction's values
// before and as written.
TEST(RegistryBrowser, TheFiguresFollowAChangeAndADelete) {
  struct Case {
    Key key;
    std::vector<const char*> fields;  // typed in the form on 05/02, each then Enter
    const char *purchases, *total_shares;
    std::uint32_t transactions;
  };
  const Case cases[] = {
      {kEnter, {"", "", "30", "", ""}, "$220.00", "22.000", 20},  // 3 shares at 10.00
      {kDel, {""}, "$190.00", "19.000", 19},                      // the confirmation
  };
  for (const Case& c : cases) {
    RegistryRun r;
    twenty(r);
    r.keyboard.type(kDown);
    r.keyboard.type(c.key);
    for (const char* typed : c.fields) {
      r.keyboard.type(typed);
      r.keyboard.type(kEnter);
    }
    r.keyboard.wait(1);
    r.keyboard.type(kCtrlEsc);
    r.browse();
    EXPECT_EQ(r.at(19, 67, 13), c.purchases) << c.key;
    EXPECT_EQ(r.at(22, 40, 13), c.total_shares) << c.key;
    EXPECT_EQ(r.other_station().registry.state().records, c.transactions) << c.key;
  }
}

// Another station deletes the transaction under the bar on the second page: Enter and Del
// open no form and delete nothing, and the page is rebuilt where it stood, the bar on
// its line, with the figures of the registry as it is now.
TEST(RegistryBrowser, ATransactionDeletedMeanwhileRebuildsThePageWhereItStood) {
  for (const Key key : {kEnter, kDel}) {
    RegistryRun r;
    for (int d = 1; d <= 30; ++d)
      r.add(day(5, d), "Deposit", 10.00, 10.00, 1.000);  // record d: 05/d
    r.keyboard.type(kPgDn);                              // 05/15 to 05/28
    for (int i = 0; i < 5; ++i)
      r.keyboard.type(kDown);  // the bar on 05/20, row 9
    r.meanwhile([](testing::TestStation& o) {
      o.registry.set_name("GROWTH__");
      testing::TestStation::open_or_create(o.registry);
      (void)o.registry.read(20);
      EXPECT_TRUE(o.registry.erase().ok());
    });
    r.keyboard.type(key);
    r.keyboard.wait(1);
    r.keyboard.type(kCtrlEsc);
    r.browse();
    ASSERT_TRUE(r.done) << key;
    EXPECT_FALSE(r.display.showed("Transaction Entry Form")) << key;
    EXPECT_EQ(r.other_station().registry.state().records, 29u) << key;
    EXPECT_EQ(r.at(4, 10, 8), "5/15/92") << key;
    EXPECT_EQ(r.at(9, 10, 8), "5/21/92") << key;
    EXPECT_EQ(r.at(17, 10, 8), "5/29/92") << key;
    EXPECT_EQ(bar_row(r.display.shown), 9) << key;
    EXPECT_EQ(r.at(19, 67, 13), "$290.00") << key;  // purchases
  }
}

// Down on the last line of a page that is not full, after another station added a later
// transaction: the transaction comes onto the next line with the bar on it, the lines
// above stay, and the bar moves on from there.
TEST(RegistryBrowser, DownOnTheLastLineOfAShortPageShowsAnotherStationsLaterTransaction) {
  RegistryRun r;
  r.add(day(1, 1), "Deposit", 100.00, 10.00, 10.000);
  r.add(day(6, 1), "Deposit", 100.00, 10.00, 10.000);
  r.keyboard.type(kDown);  // the bar on 06/01, the last line of the two
  r.meanwhile([](testing::TestStation& o) {
    testing::add_deposit(o, "GROWTH__", day(9, 1), 100.00, 10.00, 10.000);
  });
  r.keyboard.type(kDown);
  r.keyboard.wait(1);
  r.keyboard.type(kUp);  // the bar moves up again within the three lines
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.browse();
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.at(4, 10, 8), "1/01/92");
  EXPECT_EQ(r.at(5, 10, 8), "6/01/92");
  EXPECT_EQ(r.at(6, 10, 8), "9/01/92");
  EXPECT_EQ(r.at(7, 10, 8), "");
  EXPECT_EQ(bar_row(r.display.shown), 5);
  bool bar_on_the_new_line = false;
  for (const CellBuffer& c : r.display.buffers)
    bar_on_the_new_line |= testing::row_text(c, 6, 10, 8) == " 9/01/92" && bar_row(c) == 6;
  EXPECT_TRUE(bar_on_the_new_line);
}

// An empty registry opens the form for a first transaction; leaving it ends the browser.
TEST(RegistryBrowser, AnEmptyRegistryWhoseFirstAddIsCancelledEndsTheBrowser) {
  RegistryRun r;
  r.keyboard.type(kEsc);  // from DATE: the form closes without adding
  EXPECT_EQ(r.browse(), 0);
  // The form's window at row 11, column 8: its title, its message line.
  EXPECT_TRUE(r.display.showed_at(12, 29, "Transaction Entry Form"));
  EXPECT_TRUE(r.display.showed_at(13, 25, centre("Record will be Added", 30)));
  EXPECT_EQ(r.st.form_message, "main menu");
  EXPECT_TRUE(r.keyboard.done());
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The frame shown last that holds `text`, or nothing.
std::string frame_with(const testing::VirtualDisplay& d, std::string_view text) {
  for (auto it = d.frames.rbegin(); it != d.frames.rend(); ++it)
    if (it->find(text) != std::string::npos) return *it;
  return {};
}

// Ctrl-R: the fund's returns over its history and this year, and the chart of its value
// against the money put in; Esc gives the browser back as it was.
TEST(RegistryBrowser, CtrlRShowsTheFundsReturnsAndTheirChart) {
  testing::RegistryRun r;  // the fund's NAV is 11.00; today is 09/30/92
  r.add(day(1, 15), "Deposit", 1000.00, 10.00, 100.000);
  r.add(day(6, 15), "Withdraw", -200.00, 10.00, -20.000);
  r.add(day(7, 1), "Interest", 10.00, 10.00, 1.000);
  r.keyboard.type(ctrl('R'));
  r.keyboard.type(kEsc);
  r.keyboard.type(kCtrlEsc);
  r.browse();
  const std::string w = frame_with(r.display, "Returns: Growth");
  ASSERT_FALSE(w.empty()) << r.display.frames.back();
  // 81 shares at 11.00; gain 891.00 - 1,000.00 + 200.00.
  for (const char* line :
       {"Period                      1/15/92 - 9/30/92          1/01/92 - 9/30/92",
        "Deposits                            $1,000.00",
        "Withdrawals                           $200.00",
        "Value at the end                      $891.00",
        "Gain                                   $91.00",
        "\xE2\x96\x88 value    \xE2\x96\x80 money put in"})
    EXPECT_NE(w.find(line), std::string::npos) << line << " in\n" << w;
  // Every rate exists: none says why it is missing.
  EXPECT_EQ(w.find("no "), std::string::npos) << w;
  EXPECT_NE(w.find(" 1/15/92"), std::string::npos);
  // Closed: the browser as it was, the list on its rows.
  EXPECT_EQ(r.at(4, 10, 8), "1/15/92");
  EXPECT_EQ(testing::screen_text(r.display.shown).find("Returns:"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
