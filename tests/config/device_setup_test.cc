#include "config/device_setup.h"

#include <gtest/gtest.h>

#include "harness/files.h"
#include "harness/screen.h"
#include "harness/station_run.h"
#include "harness/test_dir.h"

namespace kestrel {
namespace {

using namespace keys;

// Opened from the menu item, the device list's window stands at row 7, column 13 and the
// device form's at row 6, column 11 (its message line row 8 from column 25, 30 wide); the
// form opened by itself stands at row 2.
bool form_said(const testing::VirtualDisplay& d, std::string_view message, int top = 6) {
  return d.showed_at(top + 2, 25, centre(message, 30));
}

struct ConfigRun : testing::StationRun {
  ConfigRun() { testing::TestStation::open_or_create(st.defaults); }
  void set_device(const std::string& d) {
    st.defaults.rec.device = d;
    EXPECT_EQ(st.defaults.add().code(), data::kOk);
  }
  std::string device() {
    return st.defaults.read(1).ok() ? std::string(st.defaults.rec.device.clipped()) : "(none)";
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
  EXPECT_TRUE(form_said(r.display, "Record will be Added"));
  EXPECT_TRUE(r.display.showed_at(7, 26, "Please Select Output Device!"));
  EXPECT_TRUE(r.display.showed_at(11, 18, "DEVICE:"));
  // The list as it is left: the device chosen, centred on its line.
  EXPECT_EQ(r.display.at(9, 27, 27), "Your Current Output Display");
  EXPECT_EQ(r.display.at(11, 17, 46), "(Reflects where all reports will be displayed)");
  EXPECT_EQ(r.display.at(13, 36, 9), "   LPT1  ");
  EXPECT_EQ(r.display.at(15, 28, 24), "Select <Enter> to Change");
  EXPECT_EQ(r.st.form_action, Request::kDone);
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
  bool done = false;
  r.st.screen.set_idle([&] {
    if (done) return;
    EXPECT_EQ(other.defaults.read(1).code(), data::kOk);
    other.defaults.rec.device = "LPT2";
    EXPECT_EQ(other.defaults.rewrite().code(), data::kOk);
    done = true;
  });
  r.keyboard.type(kEnter);  // change
  r.keyboard.wait(20);      // the other station writes LPT2
  r.keyboard.type(kDown);   // CON → PRN
  r.keyboard.type(kEnter);  // refused: changed by another station
  r.keyboard.wait(1);
  r.keyboard.type(kHome);
  r.keyboard.type(kDown);   // CON → PRN
  r.keyboard.type(kEnter);  // written this time
  r.keyboard.wait(1);
  r.keyboard.type(kEsc);
  r.run();
  EXPECT_TRUE(form_said(r.display, "CHANGED BY ANOTHER STATION"));
  EXPECT_EQ(r.device(), "PRN");
}

TEST(Configure, DeleteAsksAndThenTheAddFormOpens) {
  ConfigRun r;
  r.set_device("NUL");
  r.keyboard.type(kDel);
  r.keyboard.type('x');     // beeps
  r.keyboard.type(kEnter);  // deletes
  r.keyboard.wait(1);
  r.keyboard.type(kEsc);  // the add form: leaving it closes the list
  r.run();
  EXPECT_EQ(r.device(), "(none)");
  EXPECT_TRUE(form_said(r.display, "Press Enter to Delete"));
  EXPECT_EQ(r.display.beeps, 1);
  EXPECT_TRUE(r.keyboard.done());
}

// The device box inside the form has its shadow, white on black, below and to its right.
TEST(Configure, TheDeviceBoxHasItsShadow) {
  ConfigRun r;
  r.set_device("CON");
  r.keyboard.type(kEnter);  // the form
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.run();
  // The screen with the form: its window at row 6, column 11, its title at row 2, column
  // 16 of the window.
  const CellBuffer* form = &r.display.screen_with("Please Select Output Device!");
  const int top = 6, left = 11;
  ASSERT_EQ(testing::text_at(*form, top + 1, left + 15, 28), "Please Select Output Device!");
  const std::uint8_t shadow = screen::attr(screen::kWhite, screen::kBlack);
  for (int col = 32; col <= 49; ++col)
    EXPECT_EQ(testing::colour_at(*form, top + 11 - 1, left + col - 1), shadow) << col;
  for (int row = 5; row <= 11; ++row)
    EXPECT_EQ(testing::colour_at(*form, top + row - 1, left + 50 - 1), shadow) << row;
  EXPECT_EQ(testing::colour_at(*form, top + 5 - 1, left + 30 - 1),
            screen::attr(screen::kWhite, screen::kRed));
}

// A delete that finds the device changed by another station asks for its confirmation
// again, over the fresh value.
TEST(Configure, ADeleteAfterAConflictAsksAgain) {
  ConfigRun r;
  r.set_device("CON");
  r.meanwhile([](testing::TestStation& o) {
    EXPECT_EQ(o.defaults.read(1).code(), data::kOk);
    o.defaults.rec.device = "LPT2";
    EXPECT_EQ(o.defaults.rewrite().code(), data::kOk);
  });
  r.keyboard.type(kEnter);  // "Press Enter to Delete": the write finds the other change
  r.keyboard.type('x');     // the confirmation again: any other key beeps
  r.keyboard.type(kCtrlEsc);
  EXPECT_EQ(r.st.defaults.read(1).code(), data::kOk);
  r.st.form_action = Request::kDelete;
  CONFIG_U(r.st);
  ASSERT_TRUE(r.done);
  EXPECT_TRUE(form_said(r.display, "CHANGED BY ANOTHER STATION", 2));
  EXPECT_EQ(r.display.beeps, 2);  // the conflict, and the 'x'
  EXPECT_EQ(r.st.form_action, Request::kDelete);
  EXPECT_EQ(r.device(), "LPT2");
}

// Ctrl-Enter on the device form takes the form as shown: the device highlighted.
TEST(Configure, CtrlEnterTakesTheHighlightedDevice) {
  {
    ConfigRun r;  // the add form of first use, CON highlighted
    r.keyboard.type(kCtrlEnter);
    r.keyboard.wait(1);
    r.keyboard.type(kEsc);
    r.run();
    EXPECT_EQ(r.device(), "CON");
  }
  {
    ConfigRun r;
    r.set_device("LPT3");
    r.keyboard.type(kEnter);  // the change form, LPT3 highlighted
    r.keyboard.type(kDown);   // COM1
    r.keyboard.type(kCtrlEnter);
    r.keyboard.wait(1);
    r.keyboard.type(kEsc);
    r.run();
    EXPECT_EQ(r.device(), "COM1");
  }
}

}  // namespace
}  // namespace kestrel
