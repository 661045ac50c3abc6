// Two stations on one directory working on the same fund and the same device record.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/device_setup.h"
#include "funds/funds.h"
#include "harness/files.h"
#include "harness/screen.h"
#include "harness/station_run.h"
#include "harness/test_dir.h"

namespace kestrel {
namespace {

using namespace keys;

// Sets one fund and one device record against two stations: a test reads record 1 at this station,
// queues keys, sets the request and calls a form, while the other station changes or erases that
// same record before the first key is taken. Results are mostly read back through the other
// station, so they show what reached the shared file and not just this station's buffer. The
// reference to the other station is bound before the constructor body adds the two records, each
// of which becomes record 1 of its table.
struct Two : testing::StationRun {
  testing::TestStation& other = other_station();
  Two() {
    testing::TestStation::open_or_create(st.accounts);
    testing::TestStation::open_or_create(st.defaults);
    st.accounts.rec = testing::fund("Growth", "GROW");
    EXPECT_EQ(st.accounts.add().code(), data::kOk);
    st.defaults.rec.device = "CON";
    EXPECT_EQ(st.defaults.add().code(), data::kOk);
  }
  // The other station acts once, while this station's form waits for its first key.
  void meanwhile(std::function<void()> act) {
    // The base name is qualified because this one-argument version hides it. The station passed in
    // is dropped, since the tests reach it through their own fixture, so the callback must not
    // outlive that fixture.
    StationRun::meanwhile([act = std::move(act)](testing::TestStation&) { act(); });
  }
};

TEST(TwoStations, CtrlEnterAfterAConflictRewritesWithTheOtherStationsValues) {
  Two t;
  t.meanwhile([&] {
    EXPECT_EQ(t.other.accounts.read(1).code(), data::kOk);
    t.other.accounts.rec.name = "Growth by B";
    EXPECT_EQ(t.other.accounts.rewrite().code(), data::kOk);
  });
  // The form works on the current record, so this read must come before the call. It also fixes
  // the values that the other station's later rewrite conflicts with.
  EXPECT_EQ(t.st.accounts.read(1).code(), data::kOk);
  t.keyboard.type(kCtrlHome);
  t.keyboard.type("Growth by A");
  t.keyboard.type(kCtrlEnter);  // the edit-all pass meets the conflict and goes on
  t.st.form_action = Request::kChange;
  ACCOUNT_UP(t.st);
  EXPECT_TRUE(t.done);
  EXPECT_EQ(t.st.form_action, Request::kDone);
  EXPECT_EQ(t.other.accounts.read(1).code(), data::kOk);
  // The name typed here, "Growth by A", is gone: after the conflict the pass carried on with the
  // values the other station had stored.
  EXPECT_EQ(t.other.accounts.rec.name.clipped(), "Growth by B");
}

TEST(TwoStations, AFundDeletedMeanwhileIsAddedAgainByAChangeAndQuietlyGoneForADelete) {
  Two t;
  t.meanwhile([&] {
    EXPECT_EQ(t.other.accounts.read(1).code(), data::kOk);
    EXPECT_EQ(t.other.accounts.erase().code(), data::kOk);
  });
  EXPECT_EQ(t.st.accounts.read(1).code(), data::kOk);
  t.keyboard.type(kCtrlHome);
  t.keyboard.type("Growth Again");
  t.keyboard.type(kEnter);
  t.keyboard.type(kEnter);
  t.st.form_action = Request::kChange;
  ACCOUNT_UP(t.st);
  EXPECT_EQ(t.st.form_action, Request::kDone);
  // A count of 1 shows the change ended as an add. The new record sits in slot 1 again, which the
  // erase had freed.
  EXPECT_EQ(t.other.accounts.state().records, 1u);
  EXPECT_EQ(t.other.accounts.read(1).code(), data::kOk);
  EXPECT_EQ(t.other.accounts.rec.name.clipped(), "Growth Again");

  Two d;
  d.meanwhile([&] {
    EXPECT_EQ(d.other.accounts.read(1).code(), data::kOk);
    EXPECT_EQ(d.other.accounts.erase().code(), data::kOk);
  });
  EXPECT_EQ(d.st.accounts.read(1).code(), data::kOk);
  d.keyboard.type(kEnter);  // confirm the delete
  d.st.form_action = Request::kDelete;
  ACCOUNT_UP(d.st);
  EXPECT_EQ(d.st.form_action, Request::kDone);
  EXPECT_EQ(d.other.accounts.state().records, 0u);
  EXPECT_FALSE(d.display.showed("CHANGED BY ANOTHER STATION"));
}

TEST(TwoStations, TheDeviceRecordDeletedMeanwhile) {
  Two t;  // a change becomes an add
  t.meanwhile([&] {
    EXPECT_EQ(t.other.defaults.read(1).code(), data::kOk);
    EXPECT_EQ(t.other.defaults.erase().code(), data::kOk);
  });
  EXPECT_EQ(t.st.defaults.read(1).code(), data::kOk);
  // The form starts on the stored device, CON, so one Down reaches PRN.
  t.keyboard.type(kDown);  // PRN
  t.keyboard.type(kEnter);
  t.st.form_action = Request::kChange;
  CONFIG_U(t.st);
  EXPECT_EQ(t.st.form_action, Request::kDone);
  EXPECT_EQ(t.other.defaults.read(1).code(), data::kOk);
  EXPECT_EQ(t.other.defaults.rec.device.clipped(), "PRN");

  Two d;  // a delete ends quietly
  d.meanwhile([&] {
    EXPECT_EQ(d.other.defaults.read(1).code(), data::kOk);
    EXPECT_EQ(d.other.defaults.erase().code(), data::kOk);
  });
  EXPECT_EQ(d.st.defaults.read(1).code(), data::kOk);
  d.keyboard.type(kEnter);
  d.st.form_action = Request::kDelete;
  CONFIG_U(d.st);
  EXPECT_EQ(d.st.form_action, Request::kDone);
  EXPECT_EQ(d.other.defaults.state().records, 0u);
}

TEST(TwoStations, AnUnknownDeviceIsShownAndTheFormStartsAtTheFirstItem) {
  Two t;
  EXPECT_EQ(t.st.defaults.read(1).code(), data::kOk);
  // Written straight to the table, because the form offers no such item to choose.
  t.st.defaults.rec.device = "LPT9";
  EXPECT_EQ(t.st.defaults.rewrite().code(), data::kOk);
  t.keyboard.type(kEnter);  // change: the first item, CON, is highlighted
  t.keyboard.type(kEnter);
  t.keyboard.wait(1);
  t.keyboard.type(kEsc);
  CONFIG_T(t.st);
  EXPECT_TRUE(t.display.showed_at(8, 36, "   LPT9  "));  // the list's line (window at 2, 13)
  EXPECT_TRUE(t.st.defaults.read(1).ok());
  EXPECT_EQ(t.st.defaults.rec.device.clipped(), "CON");
}

// The other station is a separate process this time.
TEST(TwoStations, AnotherProcessChangesTheFundWhileTheFormIsOpen) {
  Two t;
  t.st.screen.set_idle([&] {
    // The idle hook can run again during later waits; the flag keeps it to a single fork.
    if (t.done) return;
    t.done = true;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child opens its own service and table on the same directory instead of using the
      // parent's copied objects. It reports through its exit status, as a failed expectation in
      // the child would not be counted in the parent, and _exit skips the exit handlers and stdio
      // buffers inherited from the test program.
      data::Service s(posix_env(), t.dir.path());
      data::Table<data::AccountRecord> a(s, "ACCOUNTS.DAT");
      if (!a.open(data::Sharing::kShared).ok() || !a.read(1).ok()) _exit(1);
      a.rec.name = "Changed by a process";
      _exit(a.rewrite().ok() ? 0 : 1);
    }
    // Waiting here holds the form back until the rewrite is complete, so the keys that follow are
    // sure to meet the conflict.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  });
  t.keyboard.wait(20);
  EXPECT_EQ(t.st.accounts.read(1).code(), data::kOk);
  t.keyboard.type(kCtrlHome);
  t.keyboard.type("Mine");
  t.keyboard.type(kEnter);
  t.keyboard.type(kEnter);  // conflict
  // The form now holds the other process's name. Typing after Ctrl-Home replaces all of it,
  // leaving "Mine" with no tail of the longer text, and this second attempt starts from the values
  // just reloaded, so it is stored.
  t.keyboard.type(kCtrlHome);
  t.keyboard.type("Mine");
  t.keyboard.type(kEnter);
  t.keyboard.type(kEnter);  // written
  t.st.form_action = Request::kChange;
  ACCOUNT_UP(t.st);
  // The form's window at row 2, column 15: its message line, its NAME field.
  EXPECT_TRUE(t.display.showed_at(4, 25, centre("CHANGED BY ANOTHER STATION", 30)));
  EXPECT_TRUE(t.display.showed_at(6, 31, "Changed by a process"));
  EXPECT_TRUE(t.other.accounts.read(1).ok());
  EXPECT_EQ(t.other.accounts.rec.name.clipped(), "Mine");
}

}  // namespace
}  // namespace kestrel
