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

struct PickRun : testing::StationRun {
  PickRun() { testing::TestStation::open_or_create(st.accounts); }
  // Select mode for a name, as the fund prompts call the picker.
  void pick(const std::string& name) {
    st.accounts.rec.name = name;
    (void)st.accounts.read(0);                                        // no current record
    (void)st.accounts.read_by_key(data::AccountRecord::kAccountKey);  // none for a name no fund has
    st.form_action = Request::kSelect;
    st.screen.blank_area(1, 1, 1, 30);  // the prompt's line
    FUND_TAB(st);
  }
  // The line under the bar on the last screen (the window opens at row 2, column 1).
  [[nodiscard]] std::string bar_name() const {
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 60; ++col) {
        if (testing::colour_at(display.shown, row, col) ==
                screen::attr(screen::kBlack, screen::kGreen) &&
            testing::colour_at(display.shown, row, col + 1) ==
                screen::attr(screen::kBlack, screen::kGreen) &&
            row_text(display.shown, row, col, 1) == " " && col > 1) {
          return std::string(trim(row_text(display.shown, row, col, 33)));
        }
      }
    }
    return "";
  }
};

TEST(FundPicker, EnterPicksTheFundUnderTheBar) {
  PickRun r;
  r.add_funds(5);
  r.keyboard.type(kDown);
  r.keyboard.type(kEnter);
  r.pick("Fund 02");
  EXPECT_EQ(r.st.form_action, Request::kDone);
  EXPECT_EQ(r.st.accounts.rec.name.clipped(), "Fund 03");
  EXPECT_EQ(r.st.accounts.current_record(), 3u);
  // The window at row 2, column 31: its title, and the names centred from column 34.
  const CellBuffer& window = r.display.screen(0);
  EXPECT_EQ(testing::text_at(window, 3, 40, 19), "Select Mutual Funds");
  EXPECT_EQ(testing::text_at(window, 5, 34, 31), centre("Fund 01", 31));
  EXPECT_EQ(testing::text_at(window, 9, 34, 31), centre("Fund 05", 31));
}

TEST(FundPicker, ANameThatIsNoFundOpensAtTheNextOrTheLast) {
  PickRun r;
  r.add_funds(3);
  r.keyboard.type(kEnter);
  r.pick("Fund 015");
  EXPECT_EQ(r.st.accounts.rec.name.clipped(), "Fund 02");
  // None follows: the last page, the bar on its first line.
  r.keyboard.type(kEnter);
  r.pick("Zzz");
  EXPECT_EQ(r.st.accounts.rec.name.clipped(), "Fund 01");
}

TEST(FundPicker, LeavingWithoutAPickKeepsTheRequest) {
  PickRun r;
  r.add_funds(2);
  r.keyboard.type(kEsc);
  r.pick("Fund 01");
  EXPECT_EQ(r.st.form_action, Request::kSelect);
  PickRun empty;
  empty.keyboard.type(kEsc);  // the form opened at once for a first fund
  empty.pick("");
  EXPECT_EQ(empty.st.form_action, Request::kSelect);
  EXPECT_TRUE(empty.display.showed_at(7, 30, "Fund Entry/Edit Form"));  // its window at 6, 15
}

TEST(FundPicker, CtrlEnterChangesInsteadOfPicking) {
  PickRun r;
  r.add_funds(2);
  r.keyboard.type(kCtrlEnter);
  r.keyboard.type(kCtrlHome);
  r.keyboard.type("Fund 01 Renamed");
  r.keyboard.type(kEnter);
  r.keyboard.type(kEnter);
  r.keyboard.wait(1);
  r.keyboard.type(kEsc);
  r.pick("Fund 01");
  EXPECT_EQ(r.st.form_action, Request::kSelect);
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  EXPECT_EQ(r.st.accounts.rec.name.clipped(), "Fund 01 Renamed");
}

TEST(FundPicker, PgDnOverTenFunds) {
  PickRun r;
  r.add_funds(10);
  r.keyboard.type(kPgDn);
  r.keyboard.wait(1);
  r.keyboard.type(kEnter);
  r.pick("Fund 01");
  // Funds 2-10 are shown; the bar kept its line (the first).
  EXPECT_EQ(r.st.accounts.rec.name.clipped(), "Fund 02");
}

}  // namespace
}  // namespace kestrel
