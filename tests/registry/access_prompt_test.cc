#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "registry/registry_run.h"

namespace kestrel {
namespace {

using namespace keys;

// A station whose fund "Alpha" has no registry yet, at the fund prompt.
struct PromptRun : testing::StationRun {
  PromptRun() {
    st.procedures = {testing::menu_stand_in, FUND_TAB, LTLENAV};
    testing::TestStation::open_or_create(st.accounts);
    add_fund("Alpha", "ALPHA___");
    add_fund("Beta", "BETA____");
    st.selected_fund = "Beta";
  }
  int status = -1;
  void prompt() {
    st.screen.blank_area();
    status = run_program(st, GET_F_FORM);
  }
  // Beta's registry with one transaction, closed.
  void beta_registry() {
    testing::TestStation& o = other_station();
    testing::add_deposit(o, "BETA____", make_date(1992, 1, 15), 100.00, 10.00, 10.000);
    EXPECT_EQ(o.registry.close().code(), data::kOk);
  }
};

TEST(AccessFund, ThePickerOpensAtTheLastFundAndItsRegistryOpensInTheBrowser) {
  PromptRun r;
  r.beta_registry();
  r.keyboard.type(kEnter);  // the picker stands on Beta, the fund used last
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);  // the browser
  r.prompt();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.st.form_message, "main menu");
  EXPECT_EQ(r.st.selected_fund, "Beta");
  EXPECT_TRUE(r.display.showed_at(1, 15, "Enter Fund to Access:  Beta"));
  // The browser: the transaction on the first line of its list, the breakdown's title.
  EXPECT_TRUE(r.display.showed_at(4, 10, " 1/15/92"));
  EXPECT_TRUE(r.display.showed_at(18, 37, "BREAKDOWN"));
}

TEST(AccessFund, LeavingThePickerReturnsToTheMenuWithTheFundAsItWas) {
  PromptRun r;
  r.keyboard.type(kDown);  // to Beta's neighbour... and back out
  r.keyboard.type(kEsc);
  r.prompt();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.st.form_message, "main menu");  // returned to the menu, no restart
  EXPECT_EQ(r.st.selected_fund, "Beta");
  EXPECT_FALSE(r.st.registry.is_open());
  EXPECT_TRUE(r.keyboard.done());
}

TEST(AccessFund, AMissingKeyFileIsRebuilt) {
  PromptRun r;
  r.beta_registry();
  std::filesystem::remove(r.dir.file("BETA____.IX1"));
  r.keyboard.type(kEnter);
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);
  r.prompt();
  const std::string text = "REBUILDING KEY FILES FOR REGISTRY";
  EXPECT_EQ(centre(text, 80).find('R'), 24u);  // starts at column 25
  EXPECT_TRUE(r.display.showed_at(25, 1, centre(text, 80)));
  EXPECT_TRUE(std::filesystem::exists(r.dir.file("BETA____.IX1")));
  EXPECT_TRUE(r.display.showed_at(4, 10, " 1/15/92"));
}

// The keys cannot be rebuilt while another station has the registry open: the message,
// a key, and the main menu again with nothing open; nothing halts.
TEST(AccessFund, ARebuildThatNeedsExclusiveAccessReturnsToTheMenu) {
  PromptRun r;
  r.beta_registry();
  // Another station has the registry open when its key file goes missing.
  testing::TestStation holder(posix_env(), r.dir.path());
  holder.registry.set_name("BETA____");
  ASSERT_EQ(holder.registry.open(data::Sharing::kShared).code(), data::kOk);
  std::filesystem::remove(r.dir.file("BETA____.IX1"));
  // The clock line of the main menu runs while keys are awaited, but not over the message.
  int clock_runs = 0;
  r.st.screen.set_idle([&] {
    ++clock_runs;
    r.st.screen.show_text(25, 1, std::string(80, 'C'));
  });
  r.keyboard.type(kEnter);
  r.keyboard.wait(60);
  r.keyboard.type('x');  // the key the message waits for
  r.prompt();
  const std::string text = "EXCLUSIVE ACCESS REQUIRED TO REBUILD KEYS FOR REGISTRY";
  bool shown = false;
  for (const CellBuffer& b : r.display.buffers) {
    const bool message = testing::row_text(b, 25, 1, 80) == centre(text, 80);
    if (shown) {
      EXPECT_TRUE(message) << "row 25: " << testing::row_text(b, 25, 1, 80);
    }
    shown |= message;
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(clock_runs, 0);
  EXPECT_EQ(text.size(), 54u);
  EXPECT_EQ(centre(text, 80).find('E'), 13u);  // starts at column 14
  EXPECT_TRUE(r.display.showed_at(25, 1, centre(text, 80)));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.st.form_message, "main menu");
  EXPECT_FALSE(r.st.registry.is_open());
  EXPECT_FALSE(r.display.showed("ERROR CODE"));
  EXPECT_TRUE(r.keyboard.done());
}

// A fund stored with an abbreviation that cannot name a file of the data directory.
TEST(AccessFund, AnAbbreviationThatIsNoFileNameGivesTheRepeatingStopBox) {
  PromptRun r;
  r.add_fund("Gamma", "__/x____");
  r.st.selected_fund = "Gamma";
  r.keyboard.type(kEnter);  // pick Gamma
  r.keyboard.type(kEnter);  // the box comes back
  r.keyboard.type(kEsc);    // only Esc leaves, ending the program
  r.prompt();
  EXPECT_EQ(r.status, 0);
  // The stop box's two lines of text.
  EXPECT_TRUE(r.display.showed_at(12, 29, "'Cannot Share REGISTRY -"));
  EXPECT_TRUE(r.display.showed_at(13, 29, "Error: INVALID FILENAME'"));
  EXPECT_TRUE(r.keyboard.done());
}

// A registry file that is garbled or is another data file: the repeating stop box with
// the error, nothing written to the file, and Esc ends the program.
TEST(AccessFund, ARegistryThatIsNoRegistryGivesTheStopBox) {
  for (const bool garbled : {true, false}) {
    PromptRun r;
    if (garbled) {
      std::ofstream(r.dir.file("BETA____.DAT"), std::ios::binary) << std::string(3000, 'z');
    } else {
      std::filesystem::copy_file(r.dir.file("ACCOUNTS.DAT"), r.dir.file("BETA____.DAT"));
    }
    const auto before = std::filesystem::file_size(r.dir.file("BETA____.DAT"));
    r.keyboard.type(kEnter);  // pick Beta
    r.keyboard.type(kEnter);  // the box comes back
    r.keyboard.type(kEsc);
    r.prompt();
    EXPECT_EQ(r.status, 0) << garbled;
    EXPECT_TRUE(r.display.showed("Cannot Share REGISTRY -")) << garbled;
    EXPECT_FALSE(r.display.showed("BREAKDOWN")) << garbled;
    EXPECT_EQ(std::filesystem::file_size(r.dir.file("BETA____.DAT")), before) << garbled;
    EXPECT_TRUE(r.keyboard.done()) << garbled;
  }
}

// ACCOUNTS left closed at the start (its keys wanted a rebuild another station's use
// prevented): the picker says why, and the prompt returns to the main menu; nothing halts.
TEST(AccessFund, FundsThatCannotBeOpenedYetAreSaidSoWithoutAHalt) {
  PromptRun r;
  EXPECT_EQ(r.st.accounts.close().code(), data::kOk);
  testing::TestStation holder(posix_env(), r.dir.path());
  ASSERT_EQ(holder.accounts.open(data::Sharing::kExclusive).code(), data::kOk);
  r.keyboard.type('x');  // the key the picker's message waits for
  r.prompt();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.display.showed_at(5, 29, "FILE IS ALREADY LOCKED"));  // on the picker's line
  EXPECT_FALSE(r.display.showed("ERROR CODE"));
  EXPECT_TRUE(r.keyboard.done());
}

}  // namespace
}  // namespace kestrel
