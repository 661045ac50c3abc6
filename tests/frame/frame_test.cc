#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "config/device_setup.h"
#include "data/fault_env.h"
#include "data/update_sequence.h"
#include "frame/frame.h"
#include "funds/funds.h"
#include "harness/files.h"
#include "harness/screen.h"
#include "harness/station_run.h"
#include "harness/test_dir.h"
#include "program/program.h"

namespace kestrel {
namespace {

using namespace keys;
using namespace screen;
using testing::colour_at;
using testing::row_text;

// A station on a fresh directory with the virtual display, a key script and a clock.
struct ProgramRun : testing::StationRun {
  int status = -1;
  void run() { status = run_program(st, KESTREL); }
};

struct ClockCase {
  int h, m, s;
  const char* time;  // as the line shows it
};

TEST(ClockLine, TimesOnTheTwelveHourClock) {
  const ClockCase cases[] = {
      {12, 0, 0, "Current Time:12:00:00pm"},  {11, 59, 59, "Current Time:11:59:59am"},
      {0, 30, 15, "Current Time:12:30:15am"}, {10, 15, 0, "Current Time:10:15:00am"},
      {9, 5, 0, "Current Time: 9:05:00am"},   {14, 7, 9, "Current Time: 2:07:09pm"},
  };
  for (const ClockCase& c : cases) {
    testing::FakeClock clock;
    clock.set_time(make_time(c.h, c.m, c.s));
    EXPECT_NE(clock_line(clock).find(c.time), std::string::npos) << clock_line(clock);
  }
}

TEST(ClockLine, IsCentredWithItsPieces) {
  testing::FakeClock clock;  // Wednesday 30 September 1992, 14:07:09
  const std::string line = clock_line(clock);
  ASSERT_EQ(line.size(), 80u);
  const std::string text = "Today's Date: Wednesday, September 30, 1992   Current Time: 2:07:09pm";
  EXPECT_EQ(text.size(), 69u);
  EXPECT_EQ(line.substr(6, 69), text);  // starts at column 7
  clock.set_today(make_date(1993, 1, 5));
  EXPECT_NE(clock_line(clock).find("Tuesday, January 5, 1993"), std::string::npos);
}

TEST(Program, FirstStartCreatesTheFilesShowsTheMenuAndLeavesWithAltXY) {
  ProgramRun r;
  r.keyboard.wait(20);  // the clock line appears once a second
  r.keyboard.type(alt('x'));
  r.keyboard.type("y");
  r.keyboard.type(kEnter);
  r.run();
  EXPECT_EQ(r.status, 0);
  for (const char* f :
       {"ACCOUNTS.DAT", "ACCOUNTS.IX1", "ACCOUNTS.IX2", "DEFAULT.DAT", "DEFAULT.IX1"}) {
    EXPECT_TRUE(std::filesystem::exists(r.dir.file(f))) << f;
  }
  EXPECT_EQ(r.st.exit_answer, "Y");
  EXPECT_TRUE(r.display.showed_at(12, 37, "Main Menu"));
  // The question opens above the clock line (its window at rows 21-24).
  EXPECT_TRUE(r.display.showed_at(22, 23, "Do You Really Want to Exit? (Y/N)"));
  EXPECT_TRUE(r.display.showed_at(25, 7, "Today's Date: Wednesday, September 30, 1992"));
}

TEST(MainMenu, Layout) {
  ProgramRun r;
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(r.status, 0);
  const CellBuffer& s = r.display.shown;
  struct Spot {
    int row, col;
    const char* text;
    std::uint8_t colour;
  };
  const Spot spots[] = {
      {3, 38, "KESTREL", attr(kRed, kCyan)},
      {4, 35, "Version 1.30", attr(kBlue, kCyan)},
      {12, 37, "Main Menu", attr(kWhite, kRed)},
      {14, 28, "General", attr(kLightCyan, kRed)},
      {14, 48, "Reports", attr(kLightCyan, kRed)},
      {24, 37, "<F1> Help", attr(kWhite, kBlue)},
      {1, 1, "$", attr(kYellow, kBlue)},
      {23, 70, "$", attr(kYellow, kBlue)},
      {2, 6, "\xD6", attr(kBlue, kCyan)},
      {11, 21, "\xD5", attr(kWhite, kRed)},
      {18, 25, " Set Up Funds ", attr(kWhite, kRed)},
      {20, 46, " Registry ", attr(kWhite, kRed)},
      {9, 8, " ", attr(kLightGrey, kBlack)},
      {3, 76, " ", attr(kWhite, kBlack)},
  };
  for (const Spot& p : spots) {
    EXPECT_EQ(row_text(s, p.row, p.col, static_cast<int>(std::strlen(p.text))), p.text)
        << p.row << "," << p.col << "\n"
        << testing::screen_text(s);
    EXPECT_EQ(colour_at(s, p.row, p.col), p.colour) << p.row << "," << p.col;
  }
  // The menu is active at once: the first item highlighted.
  EXPECT_EQ(colour_at(s, 16, 25), highlight(attr(kWhite, kRed)));
}

TEST(MainMenu, EscDoesNothingAndTheExitQuestionKeepsItsAnswer) {
  ProgramRun r;
  r.keyboard.wait(20);
  r.keyboard.type(kEsc);
  r.keyboard.type(kEsc);
  r.keyboard.type(kEsc);
  r.keyboard.type(alt('x'));
  r.keyboard.type("n");
  r.keyboard.type(kEnter);
  r.keyboard.wait(20);
  r.keyboard.type(alt('x'));
  r.keyboard.wait(2);  // shows the previous answer
  r.keyboard.type(kEsc);
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.st.exit_answer, "N");
  // The second question, above the clock line, shows the first one's answer.
  EXPECT_TRUE(r.display.showed_at(22, 23, "Do You Really Want to Exit? (Y/N)  N"));
}

// Row `row` of a frame shown (UTF-8 text, one line per row).
std::string frame_row(const std::string& frame, int row) {
  std::size_t start = 0;
  for (int i = 1; i < row; ++i)
    start = frame.find('\n', start) + 1;
  return frame.substr(start, frame.find('\n', start) - start);
}

TEST(Leave, OpensAboveTheClockLineAndStoresTheAnswerOnCtrlEsc) {
  ProgramRun r;
  r.st.screen.set_colour(kLightGrey, kBlue);
  r.st.screen.blank_area();
  r.st.screen.reset_colour();
  TIMER(r.st);  // the clock line is the last area written
  r.keyboard.type("y");
  r.keyboard.type(kCtrlEsc);  // stored all the same
  LEAVE(r.st);
  EXPECT_EQ(r.st.exit_answer, "Y");
  ASSERT_GE(r.display.frames.size(), 1u);
  const std::string& f = r.display.frames.front();
  // Rows 21-24, columns 15-66: the frame, the text, the shadow and its corners.
  EXPECT_EQ(frame_row(f, 21).find("╔"), 14u) << f;
  EXPECT_NE(frame_row(f, 22).find("Do You Really Want to Exit? (Y/N)"), std::string::npos);
  // After it closed, everything under it is back.
  EXPECT_EQ(colour_at(r.cells(), 24, 15), attr(kLightGrey, kBlue));
  EXPECT_EQ(row_text(r.cells(), 21, 15, 52), std::string(52, ' '));
}

TEST(Leave, ShadowAndTransparentCorners) {
  ProgramRun r;
  r.st.screen.set_colour(kLightGrey, kBlue);
  r.st.screen.blank_area();
  r.st.screen.reset_colour();
  TIMER(r.st);
  r.keyboard.type(kEsc);
  r.keyboard.type(kEsc);
  // Look at the window while it is open: the idle procedure is not registered here, so
  // the first key wait shows it.
  LEAVE(r.st);
  ASSERT_GE(r.display.buffers.size(), 1u);
  const CellBuffer& open = r.display.buffers.front();
  const std::uint8_t under = attr(kLightGrey, kBlue), shadow = attr(kWhite, kBlack);
  EXPECT_EQ(colour_at(open, 21, 66), under);  // transparent corner
  EXPECT_EQ(colour_at(open, 22, 66), shadow);
  EXPECT_EQ(colour_at(open, 24, 66), shadow);
  EXPECT_EQ(colour_at(open, 24, 15), under);  // transparent corner
  EXPECT_EQ(colour_at(open, 24, 16), under);
  EXPECT_EQ(colour_at(open, 24, 17), shadow);
  EXPECT_EQ(colour_at(open, 22, 23), attr(kWhite, kMagenta));  // the text in the window colour
}

TEST(OpenFiles, MissingKeyFilesAreRebuiltWithTheRowTwentyFiveText) {
  ProgramRun r;
  {
    ProgramRun first;
    first.keyboard.type(kCtrlEsc);
    first.run();
    std::filesystem::copy(first.dir.path(), r.dir.path(),
                          std::filesystem::copy_options::overwrite_existing |
                              std::filesystem::copy_options::recursive);
  }
  std::filesystem::remove(r.dir.file("DEFAULT.IX1"));
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::filesystem::exists(r.dir.file("DEFAULT.IX1")));
  EXPECT_TRUE(r.display.showed_at(25, 1, centre("REBUILDING KEY FILES FOR DEFAULT", 80)));
}

// Another station has a file open when its key file goes missing: the start says that
// the rebuild needs exclusive access and goes on to the main menu with the file closed.
// The screen that needs the file says why it cannot open it, nothing halts, and once the
// other station has let go the screen rebuilds the keys and opens the file.
TEST(OpenFiles, ExclusiveAccessRequiredWhileAnotherStationHasTheFile) {
  struct Case {
    const char* file;
    const char* key_file;
    const char* label;
    Key choice;  // the main menu's letter of the screen that needs it
    Procedure procedure;
    int row, col;       // where the screen says why
    std::size_t width;  // of the line it says it on
  };
  const Case cases[] = {{"DEFAULT.DAT", "DEFAULT.IX1", "DEFAULT", 'C', CONFIG_T, 9, 14, 52},
                        {"ACCOUNTS.DAT", "ACCOUNTS.IX1", "ACCOUNTS", 'S', ACCOUNT_T, 7, 3, 74}};
  for (const Case& c : cases) {
    ProgramRun r;
    r.st.main_menu[kSetUpFunds] = ACCOUNT_T;
    r.st.main_menu[kConfigure] = CONFIG_T;
    {
      ProgramRun first;
      first.keyboard.type(kCtrlEsc);
      first.run();
      std::filesystem::copy(first.dir.path(), r.dir.path(),
                            std::filesystem::copy_options::overwrite_existing |
                                std::filesystem::copy_options::recursive);
    }
    auto other = std::make_unique<testing::TestStation>(posix_env(), r.dir.path());
    const bool is_default = c.file == std::string("DEFAULT.DAT");
    const data::Status opened = is_default ? other->defaults.open(data::Sharing::kShared)
                                           : other->accounts.open(data::Sharing::kShared);
    ASSERT_EQ(opened.code(), data::kOk);
    std::filesystem::remove(r.dir.file(c.key_file));
    r.keyboard.type('x');       // the key the message waits for
    r.keyboard.type(c.choice);  // the screen that needs the file
    r.keyboard.type('y');       // the key its message waits for
    r.keyboard.type(kCtrlEsc);  // the main menu ends the program
    r.run();
    EXPECT_EQ(r.status, 0) << c.file;
    EXPECT_FALSE(r.display.showed("ERROR CODE")) << c.file;
    const std::string text =
        std::string("EXCLUSIVE ACCESS REQUIRED TO REBUILD KEYS FOR ") + c.label;
    EXPECT_TRUE(r.display.showed_at(25, 1, centre(text, 80))) << c.file;
    EXPECT_TRUE(r.display.showed_at(c.row, c.col, centre("FILE IS ALREADY LOCKED", c.width)))
        << c.file;
    EXPECT_TRUE(r.display.showed_at(12, 37, "Main Menu")) << c.file;
    EXPECT_TRUE(r.keyboard.done()) << c.file;
    // The other station lets go: the screen opens the file, its keys rebuilt.
    other.reset();
    r.keyboard.type(kCtrlEsc);  // the add form that opens on the empty file
    r.keyboard.type(kCtrlEsc);  // and the list
    r.st.screen.blank_area();
    c.procedure(r.st);
    EXPECT_TRUE(std::filesystem::exists(r.dir.file(c.key_file))) << c.file;
    EXPECT_TRUE(is_default ? r.st.defaults.is_open() : r.st.accounts.is_open()) << c.file;
  }
  EXPECT_EQ(centre("EXCLUSIVE ACCESS REQUIRED TO REBUILD KEYS FOR DEFAULT", 80).find('E'), 14u);
}

TEST(OpenFiles, AForeignAccountsFileGivesTheRepeatingStopBox) {
  ProgramRun r;
  {
    std::ofstream f(r.dir.file("ACCOUNTS.DAT"), std::ios::binary);
    f << std::string(2000, 'z');
  }
  r.keyboard.type(kEnter);  // the box comes back
  r.keyboard.type(kEnter);
  r.keyboard.type(kEsc);  // only Esc leaves, ending the program
  r.run();
  EXPECT_EQ(r.status, 0);
  // Nothing was written to the file the program did not create.
  std::ifstream again(r.dir.file("ACCOUNTS.DAT"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), std::string(2000, 'z'));
  // Too long for one row of the box, the message takes two, the error's words whole.
  EXPECT_TRUE(r.display.showed_at(12, 17, centre("'Cannot Share ACCOUNTS -", 48)))
      << r.display.frames.back();
  EXPECT_TRUE(r.display.showed_at(13, 17, centre("Error: INVALID DATA FILE'", 48)));
  EXPECT_FALSE(std::filesystem::exists(r.dir.file("DEFAULT.DAT")));  // never opened
  EXPECT_TRUE(r.keyboard.done());
}

TEST(OpenFiles, AccountsLockedByAnotherStationWaitsTheStaleWaitThenStops) {
  testing::TestDir dir;
  testing::FakeClock clock;
  testing::VirtualDisplay display;
  testing::ScriptedKeyboard keyboard{clock};
  testing::FaultEnv env;  // its clock moves only while the service waits
  {
    data::Service s(env, dir.path());
    data::Table<data::AccountRecord> t(s, "ACCOUNTS.DAT");
    EXPECT_EQ(t.create().code(), data::kOk);
    EXPECT_EQ(t.close().code(), data::kOk);
  }
  data::Service other(posix_env(), dir.path());
  data::Table<data::AccountRecord> rebuilding(other, "ACCOUNTS.DAT");
  ASSERT_EQ(rebuilding.open(data::Sharing::kExclusive).code(), data::kOk);
  Station st(env, dir.path(), display, keyboard, clock);
  keyboard.type(kEsc);
  const auto before = env.now();
  EXPECT_EQ(run_program(st, KESTREL), 0);
  EXPECT_GE(env.now() - before, std::chrono::seconds(120));
  EXPECT_TRUE(display.showed_at(12, 17, centre("'Cannot Share ACCOUNTS -", 48)));
  EXPECT_TRUE(display.showed_at(13, 17, centre("Error: FILE IS ALREADY LOCKED'", 48)));
}

// ACCOUNTS.DAT is no regular file (a directory, a link planted by someone sharing the
// directory, a FIFO): the start-up's stop box names the host's answer, and nothing the
// link leads to is read, written or made.
TEST(OpenFiles, TheStopBoxNamesTheHostsErrorWhenTheSystemRefusedTheOpen) {
  enum class Planted { kDirectory, kLinkOutside, kDanglingLink, kFifo };
  // The box's two message rows: the first, and how the second begins before the host's
  // answer (where the message breaks follows the length of the answer).
  const struct {
    Planted planted;
    int os;
    const char* first;
    const char* second;
  } cases[] = {{Planted::kDirectory, EISDIR, "'Cannot Share ACCOUNTS - Error:", "ACCESS DENIED"},
               {Planted::kLinkOutside, ELOOP, "'Cannot Share ACCOUNTS - Error: ACCESS", "DENIED"},
               {Planted::kDanglingLink, ELOOP, "'Cannot Share ACCOUNTS - Error: ACCESS", "DENIED"},
               {Planted::kFifo, ENXIO, "'Cannot Share ACCOUNTS - Error: ACCESS", "DENIED"}};
  for (const auto& c : cases) {
    ProgramRun r;
    testing::TestDir outside;
    std::ofstream(outside.file("victim")) << "the user's own file";
    const std::string accounts = r.dir.file("ACCOUNTS.DAT");
    switch (c.planted) {
      case Planted::kDirectory:
        std::filesystem::create_directory(accounts);
        break;
      case Planted::kLinkOutside:
        std::filesystem::create_symlink(outside.file("victim"), accounts);
        break;
      case Planted::kDanglingLink:
        std::filesystem::create_symlink(outside.file("gone"), accounts);
        break;
      case Planted::kFifo:
        ASSERT_EQ(::mkfifo(accounts.c_str(), 0600), 0);
        break;
    }
    r.keyboard.type(kEsc);
    r.run();
    EXPECT_EQ(r.status, 0) << c.os;
    EXPECT_TRUE(r.display.showed_at(12, 17, centre(c.first, 48))) << r.display.frames.back();
    EXPECT_TRUE(r.display.showed_at(
        13, 17, centre(std::string(c.second) + " (" + data::os_error_text(c.os) + ")'", 48)))
        << r.display.frames.back();
    std::ifstream victim(outside.file("victim"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "the user's own file");
    EXPECT_FALSE(std::filesystem::exists(outside.file("gone"))) << c.os;
  }
}

// A host that refuses every new file with one error, as a read-only directory does
// (whose permissions do not stop root).
struct RefusedCreates : EnvWrapper {
  explicit RefusedCreates(int os) : EnvWrapper(posix_env()), refused(os) {}
  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    if (create_exclusive && refused != 0) return -refused;
    return EnvWrapper::open(path, create_exclusive, read_only);
  }
  int refused;
};

// A host that refuses to open ACCOUNTS.DAT again once its keys are rebuilt (the key file
// is back): the start names that refusal on the stop box, never going on without the file.
struct RefusedAfterRebuild : EnvWrapper {
  explicit RefusedAfterRebuild(std::string where)
      : EnvWrapper(posix_env()), dir(std::move(where)) {}
  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    if (path.ends_with("ACCOUNTS.DAT") && std::filesystem::exists(dir + "/ACCOUNTS.IX1"))
      return -EACCES;
    return EnvWrapper::open(path, create_exclusive, read_only);
  }
  std::string dir;
};

TEST(OpenFiles, AFileRefusedAfterItsRebuildGivesTheStopBoxWithTheCause) {
  testing::TestDir dir;
  {
    ProgramRun first;
    first.keyboard.type(kCtrlEsc);
    first.run();
    std::filesystem::copy(first.dir.path(), dir.path(),
                          std::filesystem::copy_options::overwrite_existing |
                              std::filesystem::copy_options::recursive);
  }
  std::filesystem::remove(dir.file("ACCOUNTS.IX1"));
  testing::FakeClock clock;
  testing::VirtualDisplay display;
  testing::ScriptedKeyboard keyboard{clock};
  RefusedAfterRebuild env(dir.path());
  Station st(env, dir.path(), display, keyboard, clock);
  keyboard.type(kEsc);  // the stop box ends the program
  EXPECT_EQ(run_program(st, KESTREL), 0);
  EXPECT_TRUE(display.showed(centre("REBUILDING KEY FILES FOR ACCOUNTS", 80)));
  EXPECT_TRUE(display.showed("'Cannot Share ACCOUNTS -")) << display.frames.back();
  EXPECT_TRUE(display.showed("ACCESS DENIED (Permission denied)'")) << display.frames.back();
  EXPECT_FALSE(display.showed("Main Menu"));
  EXPECT_TRUE(keyboard.done());
}

TEST(OpenFiles, AFailedFirstCreateHaltsWithItsCodeAndTheHostsError) {
  struct Case {
    int refused;      // the error of every new file
    const char* dos;  // the halt box's DOS ERROR line
  };
  const Case cases[] = {
      {EACCES, "DOS ERROR : 13 Permission denied"},
      {EROFS, "DOS ERROR : 30 Read-only file system"},
  };
  for (const Case& c : cases) {
    testing::TestDir dir;
    testing::FakeClock clock;
    testing::VirtualDisplay display;
    testing::ScriptedKeyboard keyboard{clock};
    RefusedCreates env(c.refused);
    Station st(env, dir.path(), display, keyboard, clock);
    keyboard.type('x');  // the halt box's key
    EXPECT_EQ(run_program(st, KESTREL), 255) << c.dos;
    // The halt box's lines from row 11, column 13.
    EXPECT_TRUE(display.showed_at(11, 13, "ACCOUNTS.DAT")) << c.dos;
    EXPECT_TRUE(display.showed_at(12, 13, "ERROR CODE: 5 ACCESS DENIED")) << display.frames.back();
    EXPECT_TRUE(display.showed_at(13, 13, c.dos)) << display.frames.back();
    std::ifstream dump(dir.file("KESTREL.DMP"));
    const std::string text{std::istreambuf_iterator<char>(dump), {}};
    EXPECT_NE(text.find(c.dos), std::string::npos) << text;
  }
}

// A dump file that cannot be written (a link planted under its name, a directory): the
// halt box says so with the host's reason, and nothing outside is written.
TEST(OpenFiles, AHaltWhoseDumpCannotBeWrittenSaysSoOnTheHaltBox) {
  for (const bool link : {true, false}) {
    testing::TestDir dir;
    testing::TestDir outside;
    std::ofstream(outside.file("victim")) << "the user's own file";
    if (link) {
      std::filesystem::create_symlink(outside.file("victim"), dir.file("KESTREL.DMP"));
    } else {
      std::filesystem::create_directory(dir.file("KESTREL.DMP"));
    }
    testing::FakeClock clock;
    testing::VirtualDisplay display;
    testing::ScriptedKeyboard keyboard{clock};
    RefusedCreates env(EACCES);  // the first create halts
    Station st(env, dir.path(), display, keyboard, clock);
    keyboard.type('x');  // the halt box's key
    EXPECT_EQ(run_program(st, KESTREL), 255);
    const std::string why = data::os_error_text(link ? ELOOP : EISDIR);
    EXPECT_TRUE(display.showed_at(12, 13, "DOS ERROR : 13 Permission denied"))
        << display.frames.back();
    EXPECT_TRUE(display.showed_at(13, 13, "KESTREL.DMP NOT WRITTEN:")) << display.frames.back();
    EXPECT_TRUE(display.showed_at(14, 13, why)) << display.frames.back();
    std::ifstream victim(outside.file("victim"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "the user's own file");
  }
}

// A procedure that opens a screen and restarts another: the screen closes on the way.
void second_procedure(Station& st) {
  EXPECT_EQ(st.screen.top_window(), nullptr);
  EXPECT_EQ(row_text(st.screen.cells(), 5, 5, 5), "     ");
  st.form_message = "second ran";
}

void first_procedure(Station& st) {
  ScreenDef def;
  def.rows = 10, def.cols = 30, def.position = std::make_pair(3, 3);
  def.colour = attr(kWhite, kBlue);
  def.items = {text(3, 3, "SHOWN")};
  Screen screen(st.screen, def);
  EXPECT_EQ(row_text(st.screen.cells(), 5, 5, 5), "SHOWN");
  restart(second_procedure);
}

TEST(Restart, AbandonsTheProceduresAndTheirScreensAndRunsTheTarget) {
  ProgramRun r;
  r.st.screen.blank_area();
  // The program's own loop: the first procedure restarts the second, whose return ends
  // the program normally.
  EXPECT_EQ(run_program(r.st, first_procedure), 0);
  EXPECT_EQ(r.st.form_message, "second ran");
}

TEST(MainMenu, EmptyDefaultLeavesTheDeviceBlank) {
  ProgramRun r;
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(r.st.device_name, "");
}

// A procedure of a main menu choice that notes its number in FORM_MESSAGE.
template <int N>
void note_choice(Station& st) {
  st.form_message += static_cast<char>('0' + N);
}

TEST(MainMenu, EachChoiceRunsItsProcedureFromTheTableOrBeepsWhenItHasNone) {
  // The choices' first letters, in the order of the table.
  const char* letters = "ATBSCR";
  ProgramRun r;
  r.st.main_menu = {note_choice<0>, note_choice<1>, note_choice<2>,
                    note_choice<3>, note_choice<4>, note_choice<5>};
  r.keyboard.type(letters);
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.st.form_message, "012345");
  EXPECT_EQ(r.display.beeps, 0);

  ProgramRun empty;  // nothing built yet: every choice beeps, the menu stays
  empty.keyboard.type(letters);
  empty.keyboard.type(kCtrlEsc);
  empty.run();
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.st.form_message, "");
  EXPECT_EQ(empty.display.beeps, 6);
  EXPECT_TRUE(empty.keyboard.done());
}

}  // namespace
// A form waiting for another station's hold that is never let go: Ctrl-Break shows the
// stop box at once; Enter goes on waiting (the update goes on after the stale wait), Esc
// ends the program.
TEST(Waits, CtrlBreakWorksWhileAnotherStationHoldsTheRecord) {
  for (const bool esc : {false, true}) {
    testing::TestDir dir;
    testing::FaultEnv env;  // its clock moves only while the files wait
    testing::FakeClock clock;
    testing::VirtualDisplay display;
    testing::ScriptedKeyboard keyboard{clock};
    Station st{env, dir.path(), display, keyboard, clock};
    testing::TestStation::open_or_create(st.accounts);
    st.accounts.rec = testing::fund("Alpha", "ALPHA___");
    EXPECT_EQ(st.accounts.add().code(), data::kOk);
    testing::TestStation holder(posix_env(), dir.path());
    testing::TestStation::open_or_create(holder.accounts);
    (void)holder.accounts.hold(0);
    ASSERT_EQ(holder.accounts.read(1).code(), data::kOk);  // and never lets go
    data::FormCopy<data::AccountRecord> form;
    form.saved = st.accounts.rec;
    form.record = 1;
    st.accounts.rec.name = "Changed";
    keyboard.type(keys::kCtrlBreak);
    keyboard.type(esc ? keys::kEsc : keys::kEnter);
    std::string message;
    const auto update = [&] {
      return data::run_update(st.accounts, "ACCOUNTS", Request::kChange, form, &message, st.files);
    };
    if (esc) {
      EXPECT_THROW((void)update(), screen::ProgramEnd);
    } else {
      EXPECT_EQ(update(), data::UpdateResult::kWritten) << message;
      EXPECT_TRUE(keyboard.done());
    }
    EXPECT_TRUE(display.showed_at(13, 35, "'Ctrl-Break'")) << esc;  // in the stop box
  }
}

}  // namespace kestrel
