#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "funds/funds.h"
#include "harness/files.h"
#include "harness/screen.h"
#include "harness/station_run.h"
#include "harness/test_dir.h"

namespace kestrel {
namespace {

using namespace keys;

// The host, with a log of the files removed through it.
struct RemoveLog : EnvWrapper {
  RemoveLog() : EnvWrapper(posix_env()) {}
  OsError remove(const std::string& path) override {
    removed.push_back(path);
    return EnvWrapper::remove(path);
  }
  std::vector<std::string> removed;
};

// Whether the form showed the message on its message line at some time: the window opens
// at row 2, column 15 here, its message line is row 4 from column 25, 30 wide, the
// message centred.
bool form_said(const testing::VirtualDisplay& d, std::string_view message) {
  return d.showed_at(4, 25, centre(message, 30));
}

// A station with ACCOUNTS open, a virtual display and a key script.
struct FormRun : testing::Before<RemoveLog>, testing::StationRun {
  FormRun() : StationRun(before) { testing::TestStation::open_or_create(st.accounts); }
  RemoveLog& env = before;
  // Runs the form for a request on the fund in the buffer (or a cleared one to add).
  void form(Request request) {
    if (request == Request::kAdd) (void)st.accounts.read(0);  // an add: no current record
    st.form_action = request;
    ACCOUNT_UP(st);
  }
  void touch(const std::string& name) { std::ofstream(dir.file(name)) << "x"; }
  [[nodiscard]] bool exists(const std::string& name) const {
    return std::filesystem::exists(dir.file(name));
  }
};

// An abbreviation is stored fixed (blanks and dots as underscores, padded to 8); one whose
// registry file could not be a plain file of the data directory, or would be one of the
// program's own files, is refused on the message line.
TEST(FundForm, AddsWithTheAbbreviationFixedOrRefusesOneThatCannotNameARegistry) {
  struct Case {
    const char* typed;
    const char* stored;  // nullptr: refused
  };
  // DEFAULT is stored as DEFAULT_ and ".." as ________: no file of the program's.
  const Case cases[] = {{"grow", "grow____"},     {"A B", "A_B_____"},   {"X.1", "X_1_____"},
                        {"ABCDEFGH", "ABCDEFGH"}, {"..", "________"},    {"GROWTH", "GROWTH__"},
                        {"DEFAULT", "DEFAULT_"},  {"ACCOUNTS", nullptr}, {"accounts", nullptr},
                        {"../x", nullptr},        {"a/b", nullptr}};
  for (const Case& c : cases) {
    const bool refused = c.stored == nullptr;
    FormRun r;
    (void)r.st.accounts.clear();
    r.keyboard.type("Growth Fund");
    r.keyboard.type(kEnter);
    r.keyboard.type(c.typed);
    r.keyboard.type(kEnter);
    if (refused) r.keyboard.type(kCtrlEsc);  // the cursor stays in ABBREVIATION
    r.form(Request::kAdd);
    EXPECT_TRUE(form_said(r.display, "Record will be Added")) << c.typed;
    EXPECT_EQ(form_said(r.display, "INVALID FILENAME"), refused) << c.typed;
    EXPECT_EQ(r.st.accounts.state().records, refused ? 0u : 1u) << c.typed;
    if (refused) continue;
    EXPECT_EQ(r.st.form_action, Request::kDone) << c.typed;
    EXPECT_TRUE(r.st.accounts.read(1).ok());
    EXPECT_EQ(r.st.accounts.rec.abbreviation.view(), c.stored) << c.typed;
    EXPECT_EQ(r.st.accounts.rec.name.clipped(), "Growth Fund") << c.typed;
  }
  // Ctrl-Enter takes the form as shown, but not past the refusal.
  FormRun r;
  (void)r.st.accounts.clear();
  r.keyboard.type("Growth Fund");
  r.keyboard.type(kEnter);
  r.keyboard.type("ACCOUNTS");
  r.keyboard.type(kCtrlEnter);
  r.keyboard.type(kCtrlEsc);
  r.form(Request::kAdd);
  EXPECT_TRUE(form_said(r.display, "INVALID FILENAME"));
  EXPECT_EQ(r.st.accounts.state().records, 0u);
}

TEST(FundForm, DuplicateEntryBeforeTheFixAndDuplicateKeyAfterIt) {
  FormRun r;
  r.add_fund("Growth", "grow____");
  (void)r.st.accounts.clear();
  r.keyboard.type("Other");
  r.keyboard.type(kEnter);
  r.keyboard.type("GROW____");
  r.keyboard.type(kEnter);  // refused at once: the cursor stays in ABBREVIATION
  r.keyboard.type(kCtrlHome);
  r.keyboard.type("GROW");
  r.keyboard.type(kEnter);  // passes, is fixed to GROW____, and the file refuses it
  r.keyboard.type(kCtrlEsc);
  r.form(Request::kAdd);
  EXPECT_TRUE(form_said(r.display, "CREATES DUPLICATE ENTRY"));
  EXPECT_TRUE(form_said(r.display, "CREATES DUPLICATE KEY"));
  EXPECT_EQ(r.st.form_action, Request::kAdd);  // left without writing
  EXPECT_EQ(r.st.accounts.state().records, 1u);
}

TEST(FundForm, CtrlEnterWithABlankAbbreviationStopsThere) {
  FormRun r;
  (void)r.st.accounts.clear();
  r.keyboard.type("Growth");
  r.keyboard.type(kCtrlEnter);
  r.keyboard.type("g");
  r.keyboard.type(kEnter);
  r.form(Request::kAdd);
  EXPECT_EQ(r.st.form_action, Request::kDone);
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  EXPECT_EQ(r.st.accounts.rec.abbreviation.view(), "g_______");
}

TEST(FundForm, DeleteRemovesTheRegistrysOwnFilesAfterTheFundOnly) {
  FormRun r;
  r.add_fund("Growth", "GROW____");
  const char* const others[] = {"GROW____X.DAT", "OTHER.DAT",    "grow____.DAT",
                                "GROW____.BAK",  "GROW____.txt", "GROW____"};
  r.touch("GROW____.DAT");
  r.touch("GROW____.IX1");
  for (const char* f : others)
    r.touch(f);
  r.touch("GROW____.IXS");  // a rebuild's work file that a crash left behind
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  r.keyboard.type(kEnter);  // the confirmation
  r.env.removed.clear();
  r.form(Request::kDelete);
  EXPECT_EQ(r.st.form_action, Request::kDone);
  EXPECT_EQ(r.st.accounts.state().records, 0u);
  EXPECT_FALSE(r.exists("GROW____.DAT"));
  EXPECT_FALSE(r.exists("GROW____.IX1"));
  EXPECT_FALSE(r.exists("GROW____.IXS"));
  for (const char* f : others)
    EXPECT_TRUE(r.exists(f)) << f;
  EXPECT_TRUE(form_said(r.display, "Press Enter to Delete"));
  // What went is the service's list of the registry's files, removed through the Env.
  std::vector<std::string> of_registry;
  for (const std::string& p : r.env.removed) {
    if (p.starts_with(r.dir.file("GROW____"))) of_registry.push_back(p);
  }
  data::Table<data::RegistryRecord> registry(r.st.files, "GROW____");
  std::vector<std::string> listed = registry.paths().all();
  std::sort(of_registry.begin(), of_registry.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(of_registry, listed);
}

TEST(FundForm, EscOnTheConfirmationDeletesNothing) {
  FormRun r;
  r.add_fund("Growth", "GROW____");
  r.touch("GROW____.DAT");
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  r.keyboard.type('x');  // beeps
  r.keyboard.type(kEsc);
  r.form(Request::kDelete);
  EXPECT_EQ(r.st.form_action, Request::kDelete);
  EXPECT_EQ(r.st.accounts.state().records, 1u);
  EXPECT_TRUE(r.exists("GROW____.DAT"));
  EXPECT_EQ(r.display.beeps, 1);
}

TEST(FundForm, AbbreviationsAreFileNamesLiterallyNeverPatternsOrPaths) {
  for (const char* abbrev : {"*", "../x", "a;rm", "?"}) {
    FormRun r;
    if (registry_name_usable(fixed_abbreviation(abbrev))) {
      (void)r.st.accounts.clear();
      r.keyboard.type("Odd");
      r.keyboard.type(kEnter);
      r.keyboard.type(abbrev);
      r.keyboard.type(kEnter);
      r.form(Request::kAdd);
      ASSERT_EQ(r.st.form_action, Request::kDone) << abbrev;
    } else {
      r.add_fund("Odd", fixed_abbreviation(abbrev));  // stored before the form refused it
    }
    r.touch("OTHER.DAT");
    r.touch("OTHER.IX1");
    EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
    r.keyboard.type(kEnter);
    r.form(Request::kDelete);
    EXPECT_EQ(r.st.form_action, Request::kDone) << abbrev;
    EXPECT_TRUE(r.exists("OTHER.DAT")) << abbrev;
    EXPECT_TRUE(r.exists("OTHER.IX1")) << abbrev;
    EXPECT_TRUE(std::filesystem::exists(r.dir.path())) << abbrev;
  }
}

TEST(FundForm, ARegistryAnotherStationHasOpenIsNotDeletedUnderIt) {
  FormRun r;
  r.add_fund("Growth", "GROW____");
  {
    data::Table<data::RegistryRecord> reg(r.st.files, "GROW____");
    EXPECT_EQ(reg.create().code(), data::kOk);
    EXPECT_EQ(reg.close().code(), data::kOk);
  }
  data::Service other(posix_env(), r.dir.path());
  data::Table<data::RegistryRecord> browsing(other, "GROW____");
  ASSERT_EQ(browsing.open(data::Sharing::kShared).code(), data::kOk);
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  r.keyboard.type(kEnter);    // confirm: refused
  r.keyboard.type(kCtrlEsc);  // leave
  r.form(Request::kDelete);
  // Said in words on the form's message line, with a beep; the fund stays as it was.
  EXPECT_TRUE(form_said(r.display, "FUND IN USE AT ANOTHER STATION"));
  EXPECT_FALSE(r.display.showed("ALREADY LOCKED"));
  EXPECT_GE(r.display.beeps, 1);
  EXPECT_EQ(r.st.form_action, Request::kDelete);
  EXPECT_EQ(r.st.accounts.state().records, 1u);
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  EXPECT_EQ(r.st.accounts.rec.name.clipped(), "Growth");
  EXPECT_TRUE(r.exists("GROW____.DAT"));
  EXPECT_TRUE(r.exists("GROW____.IX1"));
}

void rename_by_b(data::Table<data::AccountRecord>& accounts) {
  EXPECT_EQ(accounts.read(1).code(), data::kOk);
  accounts.rec.name = "Renamed by B";
  EXPECT_EQ(accounts.rewrite().code(), data::kOk);
}

TEST(FundForm, AChangeByAnotherStationIsShownAndWrittenOnlyWhenCompletedAgain) {
  FormRun r;
  r.add_fund("Growth", "GROW____");
  // While the form waits for its first key, the other station renames the fund.
  testing::ChangeMeanwhile rename(r.dir.path(), rename_by_b);
  r.st.screen.set_idle([&] { rename(); });
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  r.keyboard.wait(20);
  r.keyboard.type(kCtrlHome);
  r.keyboard.type("Renamed by A");
  r.keyboard.type(kEnter);
  r.keyboard.type(kEnter);  // ABBREVIATION: the write finds the other change
  r.keyboard.type(kEnter);  // NAME again, now showing B's name
  r.keyboard.type(kEnter);  // ABBREVIATION: written this time
  r.form(Request::kChange);
  EXPECT_TRUE(rename.done);
  EXPECT_TRUE(form_said(r.display, "CHANGED BY ANOTHER STATION"));
  EXPECT_EQ(r.st.form_action, Request::kDone);
  EXPECT_TRUE(rename.other.accounts.read(1).ok());
  EXPECT_EQ(rename.other.accounts.rec.name.clipped(), "Renamed by B");
}

// A delete that finds the fund changed by another station shows the fresh values and
// asks for its confirmation again; nothing is deleted without it.
TEST(FundForm, ADeleteAfterAConflictAsksAgain) {
  FormRun r;
  r.add_fund("Growth", "GROW____");
  testing::ChangeMeanwhile rename(r.dir.path(), rename_by_b);
  r.st.screen.set_idle([&] { rename(); });
  EXPECT_EQ(r.st.accounts.read(1).code(), data::kOk);
  r.keyboard.wait(20);
  r.keyboard.type(kEnter);  // "Press Enter to Delete": the write finds the other change
  r.keyboard.type('x');     // the confirmation again: any other key beeps
  r.keyboard.type(kEsc);    // and Esc leaves
  r.form(Request::kDelete);
  ASSERT_TRUE(rename.done);
  EXPECT_TRUE(form_said(r.display, "CHANGED BY ANOTHER STATION"));
  // The fresh name in the NAME field (row 6, column 31).
  EXPECT_TRUE(r.display.showed_at(6, 31, "Renamed by B                  "));
  EXPECT_EQ(r.display.beeps, 2);  // the conflict, and the 'x'
  EXPECT_EQ(r.st.form_action, Request::kDelete);
  EXPECT_EQ(rename.other.accounts.state().records, 1u);
}

}  // namespace
}  // namespace kestrel

#include "data/fault_env.h"

namespace kestrel {
namespace {

// A write that fails: the stop box, then the form again with the error on its line and
// the request unchanged; nothing counted as written.
TEST(FundForm, AFailedWriteReturnsToTheFormAfterTheStopBox) {
  testing::TestDir dir;
  {
    data::Service s(posix_env(), dir.path());
    data::Table<data::AccountRecord> t(s, "ACCOUNTS.DAT");
    testing::TestStation::open_or_create(t);
  }
  testing::FaultEnv env;
  env.force_read_only = true;  // every write is refused with ACCESS DENIED
  testing::FakeClock clock;
  testing::VirtualDisplay display;
  testing::ScriptedKeyboard keyboard{clock};
  Station st{env, dir.path(), display, keyboard, clock};
  ASSERT_EQ(st.accounts.open(data::Sharing::kShared).code(), data::kReadOnly);
  (void)st.accounts.clear();
  (void)st.accounts.read(0);  // no current record
  keyboard.type("Growth");
  keyboard.type(kEnter);
  keyboard.type("GROW");
  keyboard.type(kEnter);
  keyboard.type(kEnter);  // the stop box: go on
  keyboard.wait(1);
  keyboard.type(kCtrlEsc);  // leave the form
  st.form_action = Request::kAdd;
  ACCOUNT_UP(st);
  // The stop box over the form (its text on row 13 from column 21), then the message line.
  EXPECT_TRUE(display.showed_at(13, 21, "'Error: ACCESS DENIED Adding to ACCOUNTS'"));
  EXPECT_TRUE(form_said(display, "Error: ACCESS DENIED Adding to ACCOUNTS"));
  EXPECT_EQ(st.form_action, Request::kAdd);
  EXPECT_EQ(st.accounts.state().records, 0u);
}

}  // namespace
}  // namespace kestrel
