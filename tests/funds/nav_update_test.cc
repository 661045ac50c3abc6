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
    EXPECT_TRUE(r.display.showed("Enter New NAV for Fund"));
    EXPECT_TRUE(r.display.showed(centre("Alpha", 31)));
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

TEST(NavUpdate, WhatAnotherStationChangedMeanwhileIsKept) {
  NavRun r;
  r.meanwhile([](testing::TestStation& o) {
    auto& accounts = o.accounts;
    EXPECT_EQ(accounts.read(1).code(), data::kOk);
    accounts.rec.name = "Alpha Renamed";
    accounts.rec.shares = Shares::from_double(77);
    EXPECT_EQ(accounts.rewrite().code(), data::kOk);
  });
  r.keyboard.type("11");
  r.keyboard.type(kEnter);
  r.nav(1);
  ASSERT_TRUE(r.done);
  const data::AccountRecord f = r.fund(1);
  EXPECT_EQ(f.name.clipped(), "Alpha Renamed");
  EXPECT_EQ(f.shares, Shares::from_double(77));
  EXPECT_EQ(f.nav, Nav::from_double(11));
}

// The marker tells how the stored NAV moved: from the NAV another station stored while
// the window was open, not from the one the window opened with.
TEST(NavUpdate, TheMarkerComparesWithTheNavStoredJustBefore) {
  NavRun r;  // Alpha's NAV is 10.00
  r.meanwhile([](testing::TestStation& o) {
    auto& accounts = o.accounts;
    EXPECT_EQ(accounts.read(1).code(), data::kOk);
    accounts.rec.nav = Nav::from_double(44.44);
    EXPECT_EQ(accounts.rewrite().code(), data::kOk);
  });
  r.keyboard.type("33.33");
  r.keyboard.type(kEnter);
  r.nav(1);
  ASSERT_TRUE(r.done);
  const data::AccountRecord f = r.fund(1);
  EXPECT_EQ(f.nav, Nav::from_double(33.33));
  EXPECT_EQ(f.up_or_down.view(), std::string(1, static_cast<char>(kArrowDown)));
}

// A NAV typed for a fund that another station deleted, and whose slot it gave to a new
// fund meanwhile, never lands on that new fund.
TEST(NavUpdate, AFundWhoseSlotAnotherFundTookIsNotWritten) {
  NavRun r;
  r.meanwhile([](testing::TestStation& o) {
    auto& accounts = o.accounts;
    EXPECT_EQ(accounts.read(1).code(), data::kOk);
    EXPECT_EQ(accounts.erase().code(), data::kOk);
    accounts.rec = testing::fund("Gamma", "GAMMA___", 20.0);
    EXPECT_EQ(accounts.add().code(), data::kOk);
  });
  r.keyboard.type("5");
  r.keyboard.type(kEnter);
  r.nav(1);
  ASSERT_TRUE(r.done);
  const data::AccountRecord f = r.fund(1);
  EXPECT_EQ(f.name.clipped(), "Gamma");
  EXPECT_EQ(f.nav, Nav::from_double(20));
  EXPECT_EQ(f.up_or_down.view(), " ");
}

TEST(NavUpdate, AFundDeletedMeanwhileStaysDeleted) {
  NavRun r;
  r.meanwhile([](testing::TestStation& o) {
    auto& accounts = o.accounts;
    EXPECT_EQ(accounts.read(1).code(), data::kOk);
    EXPECT_EQ(accounts.erase().code(), data::kOk);
  });
  r.keyboard.type("11");
  r.keyboard.type(kEnter);
  r.nav(1);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.st.accounts.record_count(), 1u);
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kRecordNotFound);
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
