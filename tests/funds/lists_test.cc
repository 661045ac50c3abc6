// What every list screen shares: entries that show blank, and entries whose record
// another station replaced while the list showed them.
#include <gtest/gtest.h>

#include "config/device_setup.h"
#include "funds/funds.h"
#include "harness/station_run.h"

namespace kestrel {
namespace {

using namespace keys;
using namespace std::chrono_literals;

struct BlankCase {
  const char* list;
  std::function<void(Station&)> add_blank;  // a record whose list line shows blank
  Procedure procedure;
  const char* form_title;  // what the form opened by Enter shows
};

// A record whose shown text is blank is an entry like any other: the bar stands on it
// and Enter opens it in its form. (It once made the browse loop spin without reading a
// key, in Configure for every station.)
TEST(Lists, AnEntryThatShowsBlankTakesTheListsKeys) {
  const BlankCase cases[] = {
      {"device list",
       [](Station& st) {
         st.defaults.rec.device = "";
         EXPECT_EQ(st.defaults.add().code(), data::kOk);
       },
       CONFIG_T, "Please Select Output Device!"},
      {"fund picker",
       [](Station& st) {
         st.accounts.rec = testing::fund("", "BLANK");
         EXPECT_EQ(st.accounts.add().code(), data::kOk);
       },
       FUND_TAB, "Fund Entry/Edit Form"},
  };
  for (const BlankCase& c : cases) {
    testing::StationRun r;
    testing::TestStation::open_or_create(r.st.accounts);
    testing::TestStation::open_or_create(r.st.defaults);
    c.add_blank(r.st);
    r.keyboard.type(kEnter);  // the entry's form
    r.keyboard.wait(1);
    r.keyboard.type(kCtrlEsc);  // leaves the form
    r.keyboard.wait(1);
    r.keyboard.type(kCtrlEsc);  // and the list
    {
      testing::Watchdog watchdog(20s, c.list);
      r.st.screen.blank_area();
      c.procedure(r.st);
    }
    EXPECT_TRUE(r.display.showed(c.form_title)) << c.list;
    EXPECT_TRUE(r.keyboard.done()) << c.list;
  }
}

// Station 2 deletes the fund under station 1's bar and adds another, which takes the
// deleted fund's record slot: station 1's Del, Enter and Ctrl-U never open the other fund,
// and the list shows what the file holds now.
TEST(Lists, AnEntryWhoseSlotAnotherFundTookIsNotActedOn) {
  const std::pair<Key, Procedure> cases[] = {
      {kDel, ACCOUNT_T}, {ctrl('U'), ACCOUNT_T}, {kDel, FUND_TAB}, {kEnter, FUND_TAB}};
  for (const auto& [key, procedure] : cases) {
    testing::StationRun r;
    testing::TestStation::open_or_create(r.st.accounts);
    r.add_fund("Alpha", "ALPHA");
    r.meanwhile([](testing::TestStation& o) {
      EXPECT_EQ(o.accounts.read(1).code(), data::kOk);
      EXPECT_EQ(o.accounts.erase().code(), data::kOk);
      o.accounts.rec = testing::fund("Beta", "BETA");
      EXPECT_EQ(o.accounts.add().code(), data::kOk);
      ASSERT_EQ(o.accounts.current_record(), 1u);  // the slot is reused
    });
    r.keyboard.type(key);
    r.keyboard.wait(1);
    r.keyboard.type(kCtrlEsc);
    r.st.screen.blank_area();
    procedure(r.st);
    ASSERT_TRUE(r.done);
    EXPECT_FALSE(r.display.showed("Press Enter to Delete")) << key;
    EXPECT_FALSE(r.display.showed("Fund Entry/Edit Form")) << key;
    EXPECT_FALSE(r.display.showed("Enter New NAV for Fund")) << key;
    EXPECT_TRUE(r.display.showed(centre("Beta", 31)) || r.display.showed("Beta   ")) << key;
    EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
    EXPECT_EQ(r.st.accounts.rec.name.clipped(), "Beta");
  }
}

}  // namespace
}  // namespace kestrel
