#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/cp437.h"
#include "funds/funds.h"
#include "harness/files.h"
#include "harness/screen.h"
#include "harness/station_run.h"
#include "harness/test_dir.h"

namespace kestrel {
namespace {

using namespace keys;
using Nav = Decimal<7, 2>;
using Shares = Decimal<13, 3>;

struct NavRun : testing::StationRun {
  NavRun() {
    testing::TestStation::open_or_create(st.accounts);
    for (const char* n : {"Alpha", "Beta"}) {
      st.accounts.rec = testing::fund(n, n, 10.0);
      st.accounts.rec.shares = Shares::from_double(5);
      EXPECT_EQ(st.accounts.add().code(), data::kOk);
    }
  }
  data::AccountRecord fund(data::RecordNumber n) {
    EXPECT_EQ(st.accounts.read(n).code(), data::kOk);
    return st.accounts.rec;
  }
  void nav(data::RecordNumber n, bool little = false) {
    EXPECT_EQ(st.accounts.read(n).code(), data::kOk);
    st.form_action = Request::kChange;
    if (little) {
      LTLENAV(st);
    } else {
      UP_NAV(st);
    }
  }
};

TEST(NavUpdate, StoresTheNavAndItsDirection) {
  struct Case {
    std::vector<Key> keys;
    double nav;
    char marker;
  };
  const Case cases[] = {
      {{'1', '2', '.', '5', kEnter}, 12.5, static_cast<char>(kArrowUp)},
      {{'9', kEnter}, 9.0, static_cast<char>(kArrowDown)},
      {{'1', '0', kEnter}, 10.0, '='},
  };
  for (const Case& c : cases) {
    NavRun r;
    for (Key k : c.keys)
      r.keyboard.type(k);
    r.nav(1);
    EXPECT_EQ(r.st.form_action, Request::kDone);
    const data::AccountRecord f = r.fund(1);
    EXPECT_EQ(f.nav, Nav::from_double(c.nav));
    EXPECT_EQ(f.up_or_down.view()[0], c.marker);
    // The window opens at row 2, column 18: its title, and the fund's name centred below.
    const CellBuffer& window = r.display.screen(0);
    EXPECT_EQ(testing::text_at(window, 3, 29, 22), "Enter New NAV for Fund");
    EXPECT_EQ(testing::text_at(window, 4, 24, 31), centre("Alpha", 31));
    EXPECT_EQ(testing::text_at(window, 6, 32, 7), "NAV   :");
  }
}

TEST(NavUpdate, TheNavTypedLastIsOfferedAgainAndFiveDigitsAreRefused) {
  NavRun r;
  r.keyboard.type("12345");  // the fifth digit beeps
  r.keyboard.type(kEnter);
  r.nav(1);
  EXPECT_EQ(r.fund(1).nav, Nav::from_double(1234));
  EXPECT_EQ(r.display.beeps, 1);
  r.keyboard.type(kEnter);  // the same NAV for the second fund
  r.nav(2);
  EXPECT_EQ(r.fund(2).nav, Nav::from_double(1234));
}

TEST(NavUpdate, EscRestoresThenLeavesAndNothingIsWritten) {
  NavRun r;
  r.keyboard.type("55");
  r.keyboard.type(kEsc);
  r.keyboard.type(kEsc);
  r.nav(1);
  EXPECT_EQ(r.st.form_action, Request::kChange);
  EXPECT_EQ(r.fund(1).nav, Nav::from_double(10));
  r.keyboard.type("55");
  r.keyboard.type(kCtrlEsc);
  r.nav(1);
  EXPECT_EQ(r.fund(1).nav, Nav::from_double(10));
}

// A NAV typed while another station changes Alpha (NAV 10.00, 5 shares, record 1): what
// the other station changed is kept; the marker tells how the stored NAV moved from the NAV
// the other station stored while the window was open, not from the one the window opened
// with; a NAV typed for a fund deleted meanwhile, or whose slot a new fund took, is not
// written.
TEST(NavUpdate, WhatAnotherStationDidMeanwhileIsKept) {
  using Accounts = data::Table<data::AccountRecord>;
  struct Case {
    const char* what;
    std::function<void(Accounts&)> meanwhile;
    const char* typed;
    const char* name;  // record 1 afterwards; nullptr: none
    double nav;
    double shares;
    char marker;
  };
  const Case cases[] = {
      {"renamed, its shares changed",
       [](Accounts& a) {
         a.rec.name = "Alpha Renamed";
         a.rec.shares = Shares::from_double(77);
         EXPECT_TRUE(a.rewrite().ok());
       },
       "11", "Alpha Renamed", 11, 77, static_cast<char>(kArrowUp)},
      {"its NAV changed",
       [](Accounts& a) {
         a.rec.nav = Nav::from_double(44.44);
         EXPECT_TRUE(a.rewrite().ok());
       },
       "33.33", "Alpha", 33.33, 5, static_cast<char>(kArrowDown)},
      {"deleted, its slot given to a new fund",
       [](Accounts& a) {
         EXPECT_TRUE(a.erase().ok());
         a.rec = testing::fund("Gamma", "GAMMA___", 20.0);
         EXPECT_TRUE(a.add().ok());
       },
       "5", "Gamma", 20, 0, ' '},
      {"deleted", [](Accounts& a) { EXPECT_TRUE(a.erase().ok()); }, "11", nullptr, 0, 0, ' '},
  };
  for (const Case& c : cases) {
    NavRun r;
    r.meanwhile([&c](testing::TestStation& o) {
      EXPECT_TRUE(o.accounts.read(1).ok());
      c.meanwhile(o.accounts);
    });
    r.keyboard.type(c.typed);
    r.keyboard.type(kEnter);
    r.nav(1);
    ASSERT_TRUE(r.done) << c.what;
    if (c.name == nullptr) {
      EXPECT_EQ(r.st.accounts.state().records, 1u) << c.what;
      EXPECT_EQ(r.st.accounts.read(1).code(), data::kRecordNotFound) << c.what;
      continue;
    }
    const data::AccountRecord f = r.fund(1);
    EXPECT_EQ(f.name.clipped(), c.name) << c.what;
    EXPECT_EQ(f.nav, Nav::from_double(c.nav)) << c.what;
    EXPECT_EQ(f.shares, Shares::from_double(c.shares)) << c.what;
    EXPECT_EQ(f.up_or_down.view(), std::string(1, c.marker)) << c.what;
  }
}

TEST(NavUpdate, TheRegistryPromptLiesOverRow22Column15) {
  NavRun r;
  r.keyboard.type("7");
  r.keyboard.wait(1);
  r.keyboard.type(kEnter);
  r.nav(2, true);
  EXPECT_EQ(r.fund(2).nav, Nav::from_double(7));
  // While edited the field is black on light grey over columns 15-23 of row 22.
  bool seen = false;
  for (const CellBuffer& b : r.display.buffers) {
    if (testing::row_text(b, 22, 15, 9) == "    $7.00" &&
        testing::colour_at(b, 22, 15) == screen::attr(screen::kBlack, screen::kLightGrey)) {
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace kestrel
