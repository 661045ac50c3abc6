/*
 * Drives the output device setup from scripted keys against a virtual display, then checks the
 * stored record and the texts that were shown. Each test queues its whole key script before run(),
 * because run() comes back only when CONFIG_T has returned.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "data/station.h"
#include "data/test_dir.h"
#include "screen/harness.h"

namespace kestrel {
namespace {

using namespace keys;

// The order of the members matters: keyboard is built on clock, and st on all four members above
// it, so st must stay last.
struct ConfigRun {
  testing::TestDir dir;
  testing::FakeClock clock;
  testing::VirtualDisplay display;
  testing::ScriptedKeyboard keyboard{clock};
  Station st{posix_env(), dir.path(), display, keyboard, clock};
  ConfigRun() { testing::TestStation::open_or_create(st.defaults); }
  void set_device(const std::string& d) {
    st.defaults.rec.device = d;
    st.defaults.add();
  }
  // A read that does not end in kOk gives "(none)", which is how the tests see that no device is
  // stored.
  std::string device() {
    st.defaults.read(1);
    return st.defaults.error() == data::kOk ? std::string(st.defaults.rec.device.clipped())
                                            : "(none)";
  }
  void run() {
    st.screen.blank_area(20, 26, 1, 11);  // the menu item it opens from
    CONFIG_T(st);
  }
};

TEST(Configure, FirstUseOpensTheAddFormAndTheListShowsTheChoice) {
  ConfigRun r;
  r.keyboard.type(kDown);  // CON → PRN
  r.keyboard.type(kDown);  // PRN → LPT1
  r.keyboard.type(kEnter);
  r.keyboard.wait(1);
  r.keyboard.type(kEsc);
  r.run();
  EXPECT_EQ(r.device(), "LPT1");
  EXPECT_TRUE(r.display.showed("Record will be Added"));
  EXPECT_TRUE(r.display.showed("Please Select Output Device!"));
  EXPECT_TRUE(r.display.showed("Your Current Output Display"));
  EXPECT_TRUE(r.display.showed("   LPT1  "));
  EXPECT_EQ(r.st.form_action, 0);
}

TEST(Configure, EscInTheFirstFormClosesBoth) {
  ConfigRun r;
  r.keyboard.type(kEsc);
  r.run();
  EXPECT_EQ(r.device(), "(none)");
  EXPECT_TRUE(r.keyboard.done());
}

TEST(Configure, AChangeByAnotherStationIsShownThenTheChoiceWritten) {
  ConfigRun r;
  r.set_device("CON");
  testing::TestStation other(posix_env(), r.dir.path());
  testing::TestStation::open_or_create(other.defaults);
  // Idle work can run many times during the waits; the flag holds the other station to a single
  // write.
  bool done = false;
  r.st.screen.set_idle([&] {
    if (done) return;
    other.defaults.read(1);
    other.defaults.rec.device = "LPT2";
    other.defaults.rewrite();
    done = true;
  });
  r.keyboard.type(kEnter);  // change
  r.keyboard.wait(20);      // the other station writes LPT2
  r.keyboard.type(kDown);   // CON → PRN
  r.keyboard.type(kEnter);  // refused: changed by another station
  r.keyboard.wait(1);
  // Home puts the highlight on CON whatever the refused form now highlights, so one Down reaches
  // PRN.
  r.keyboard.type(kHome);
  r.keyboard.type(kDown);   // CON → PRN
  r.keyboard.type(kEnter);  // written this time
  r.keyboard.wait(1);
  r.keyboard.type(kEsc);
  r.run();
  EXPECT_TRUE(r.display.showed("CHANGED BY ANOTHER STATION"));
  // PRN rather than LPT2: the second Enter wrote over the other station's value.
  EXPECT_EQ(r.device(), "PRN");
}

TEST(Configure, DeleteAsksAndThenTheAddFormOpens) {
  ConfigRun r;
  r.set_device("NUL");
  r.keyboard.type(kDel);
  // The one beep counted at the end comes from this key, which must not confirm the delete.
  r.keyboard.type('x');     // beeps
  r.keyboard.type(kEnter);  // deletes
  r.keyboard.wait(1);
  r.keyboard.type(kEsc);  // the add form: leaving it closes the list
  r.run();
  EXPECT_EQ(r.device(), "(none)");
  EXPECT_TRUE(r.display.showed("Press Enter to Delete"));
  EXPECT_EQ(r.display.beeps, 1);
  EXPECT_TRUE(r.keyboard.done());
}

}  // namespace
}  // namespace kestrel
