#include "screen/screen_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "core/formats.h"
#include "harness/screen.h"

namespace kestrel::screen {
namespace {

using testing::colour_at;
using testing::Harness;
using testing::row_text;

ScreenDef window(int rows, int cols, std::uint8_t colour = attr(kWhite, kBlue)) {
  ScreenDef d;
  d.rows = rows, d.cols = cols, d.colour = colour;
  return d;
}

TEST(Colours, HighlightSwapsWithoutIntensityAndKeepsBlink) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {attr(kLightGreen, kBlack), attr(kBlack, kGreen)},     // the list bar
      {attr(kWhite, kMagenta), attr(kMagenta, kLightGrey)},  // a form's entry field
      {attr(kYellow, kBlue, true), attr(kBlue, kBrown, true)},
      {attr(kBlack, kCyan), attr(kCyan, kBlack)},
  };
  for (const auto& [normal, hi] : cases)
    EXPECT_EQ(highlight(normal), hi) << int{normal};
}

struct PlaceCase {
  Area last;
  int rows, cols;
  int top, left;
};

TEST(Placement, NextToTheLastAreaOrCentred) {
  const PlaceCase cases[] = {
      {{20, 10, 5}, 10, 20, 10, 15},  // does not fit below: above, rows 10-19
      {{16, 10, 5}, 9, 20, 17, 15},   // just fits below
      {{1, 1, 80}, 22, 78, 2, 2},     // large windows come out centred
      {{12, 70, 10}, 5, 20, 13, 51},  // no room right: ends at the area's column
      {{12, 5, 10}, 5, 70, 13, 6},    // neither side: centred across
      {{3, 30, 20}, 25, 80, 1, 1},    // full screen
  };
  for (const PlaceCase& c : cases) {
    Harness h;
    h.screen.blank_area(c.last.row, c.last.col, 1, c.last.width);
    const ScreenDef d = window(c.rows, c.cols);
    Screen s(h.screen, d);
    const Window& w = *h.screen.top_window();
    EXPECT_EQ(w.top(), c.top) << c.rows << "x" << c.cols << " from row " << c.last.row;
    EXPECT_EQ(w.left(), c.left) << c.rows << "x" << c.cols << " from col " << c.last.col;
  }
}

TEST(Windows, CloseRestoresEverythingUnderThemAndSeeThroughShowsIt) {
  Harness h;
  h.screen.set_colour(kYellow, kGreen);
  for (int r = 1; r <= 25; ++r)
    h.screen.show_text(r, 1, std::string(80, static_cast<char>('A' + r % 26)));
  h.screen.reset_colour();
  const CellBuffer before = h.cells();
  ScreenDef d = window(6, 20, attr(kWhite, kMagenta));
  d.position = std::make_pair(5, 10);
  d.items = {panel(1, 1, 5, 18, attr(kWhite, kMagenta)), see_through(1, 19, 1, 2),
             panel(2, 19, 5, 2, attr(kWhite, kBlack)),   see_through(6, 1, 1, 2),
             panel(6, 3, 1, 18, attr(kWhite, kBlack)),   text(2, 3, "Title")};
  {
    Screen outer(h.screen, d);
    // The transparent corners show what lay under the window; the shadow is painted.
    EXPECT_EQ(h.cells()[4][27], before[4][27]);
    EXPECT_EQ(h.cells()[9][9], before[9][9]);
    EXPECT_EQ(colour_at(h.cells(), 6, 28), attr(kWhite, kBlack));
    EXPECT_EQ(row_text(h.cells(), 6, 12, 5), "Title");
    EXPECT_EQ(colour_at(h.cells(), 6, 12), attr(kWhite, kMagenta));  // the panel under it
    ScreenDef inner = window(3, 10);
    Screen s(h.screen, inner);
  }
  EXPECT_EQ(h.cells(), before) << h.text();
}

TEST(DisplayOperations, BlankScrollRecolourAndShowText) {
  Harness h;
  h.screen.show_text(1, 1, "row one");
  h.screen.show_text(2, 1, "row two");
  h.screen.show_text(3, 1, "row three");
  h.screen.set_colour(kBlack, kCyan);
  h.screen.canvas().scroll_area(1, 1, 3, 10, 1);
  EXPECT_EQ(row_text(h.cells(), 1, 1, 7), "row two");
  EXPECT_EQ(row_text(h.cells(), 3, 1, 9), "         ");
  EXPECT_EQ(colour_at(h.cells(), 3, 1), attr(kBlack, kCyan));
  h.screen.canvas().scroll_area(1, 1, 3, 10, -1);  // down again
  EXPECT_EQ(row_text(h.cells(), 2, 1, 7), "row two");
  h.screen.canvas().scroll_area(1, 1, 3, 10, 99);  // out of range counts as 1
  EXPECT_EQ(row_text(h.cells(), 1, 1, 7), "row two");
  h.screen.canvas().recolour_area(25, 1, 1, 80);
  EXPECT_EQ(h.screen.canvas().cell_colours(25, 80), (std::pair<int, int>{kBlack, kCyan}));
  h.screen.set_colour(kWhite + 16, kRed);
  h.screen.show_text(10, 5, "blink");
  EXPECT_EQ(h.screen.canvas().cell_colours(10, 5), (std::pair<int, int>{kWhite + 16, kRed}));
  h.screen.reset_colour();
  h.screen.show_text(10, 5, "x");  // keeps the colours on the screen
  EXPECT_EQ(h.screen.canvas().cell_colours(10, 5), (std::pair<int, int>{kWhite + 16, kRed}));
  h.screen.canvas().show_text(11, 1, 1234.565, formats::kMoney);
  EXPECT_EQ(row_text(h.cells(), 11, 1, 13), "    $1,234.57");
  h.screen.canvas().show_date(12, 1, make_date(1992, 1, 5), formats::kDate);
  EXPECT_EQ(row_text(h.cells(), 12, 1, 8), " 1/05/92");
  h.screen.blank_area();
  EXPECT_EQ(row_text(h.cells(), 10, 1), std::string(80, ' '));
  EXPECT_EQ(h.screen.canvas().cell_colours(10, 5), (std::pair<int, int>{kWhite + 16, kRed}));
}

TEST(KeyWait, TheIdleProcedureRunsEveryEighteenTicks) {
  Harness h;
  int runs = 0;
  h.screen.set_idle([&] { ++runs; });
  h.keyboard.wait(17);
  h.keyboard.type('x');
  EXPECT_EQ(h.screen.wait_key(), 'x');
  EXPECT_EQ(runs, 0);  // the first run comes one interval after the wait began
  h.keyboard.wait(18 * 5 + 1);
  h.keyboard.type('y');
  EXPECT_EQ(h.screen.wait_key(), 'y');
  EXPECT_EQ(runs, 5);
}

TEST(StopBox, EnterGoesOnEscEndsTheProgram) {
  Harness h;
  const CellBuffer before = h.cells();
  h.keyboard.type('x');  // ignored
  h.keyboard.type(keys::kEnter);
  h.screen.stop_box("");
  EXPECT_EQ(h.cells(), before);
  // While it waits, the box is drawn at rows 10-16, columns 16-65.
  h.keyboard.type(keys::kEsc);
  try {
    h.screen.stop_box("Cannot Share ACCOUNTS - Error: ACCESS DENIED");
    FAIL() << "no program end";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.status, 0);
  }
  const CellBuffer& shown = h.display.shown;
  EXPECT_EQ(row_text(shown, 10, 16, 1), "\xC9");
  EXPECT_EQ(row_text(shown, 16, 65, 1), "\xBC");
  EXPECT_NE(row_text(shown, 10, 16, 50).find("Program Stop"), std::string::npos);
  EXPECT_EQ(row_text(shown, 13, 17, 48),
            centre("'Cannot Share ACCOUNTS - Error: ACCESS DENIED'", 48));
  EXPECT_EQ(row_text(shown, 15, 17, 48),
            centre("Press Esc to quit program, Enter to continue", 48));
}

TEST(StopBox, CtrlBreakAtAnyKeyWaitRaisesIt) {
  Harness h;
  h.keyboard.type(keys::kCtrlBreak);
  h.keyboard.type(keys::kEnter);  // the stop box goes
  h.keyboard.type('k');           // the key the wait was for
  EXPECT_EQ(h.screen.wait_key(), 'k');
  EXPECT_TRUE(h.display.showed_at(13, 17, centre("'Ctrl-Break'", 48)));
  EXPECT_EQ(row_text(h.cells(), 13, 17, 48), std::string(48, ' '));
}

// A Ctrl-Break during a wait for another station: the box shows at once, and once Enter
// was pressed the screen shows what it showed before while the wait goes on.
TEST(StopBox, CtrlBreakDuringAWaitLeavesTheScreenAsItWasAfterEnter) {
  Harness h;
  h.screen.show_text(13, 17, "the screen before");
  h.screen.refresh();
  h.keyboard.type(keys::kCtrlBreak);
  h.keyboard.type(keys::kEnter);
  h.screen.check_break();
  EXPECT_TRUE(h.display.showed_at(13, 17, centre("'Ctrl-Break'", 48)));
  EXPECT_EQ(row_text(h.display.shown, 13, 17, 17), "the screen before");
  EXPECT_EQ(testing::screen_text(h.display.shown).find("Ctrl-Break"), std::string::npos);
}

struct StopBoxCase {
  std::string message;
  std::vector<std::string> rows;  // box rows 2-5 (screen rows 11-14), as shown
};

TEST(StopBox, LongMessagesWrapOntoMoreRowsNeverCutAndEmptyOnesAreNamed) {
  const std::string x46(46, 'x');
  const StopBoxCase cases[] = {
      {"", {"", "", centre("'NO REASON GIVEN'", 48), ""}},
      {x46, {"", "", "'" + x46 + "'", ""}},
      // Too long for one row: split where the rows come out even, the error's words whole.
      {"Cannot Share ACCOUNTS - Error: FILE OPENED READ-ONLY",
       {"", centre("'Cannot Share ACCOUNTS -", 48), centre("Error: FILE OPENED READ-ONLY'", 48),
        ""}},
      {"Error: FILE OPENED READ-ONLY Deleting from ACCOUNTS",
       {"", centre("'Error: FILE OPENED READ-ONLY", 48), centre("Deleting from ACCOUNTS'", 48),
        ""}},
      // A word longer than a row is split where the row ends.
      {std::string(60, 'y'),
       {"", centre("'" + std::string(46, 'y'), 48), centre(std::string(14, 'y') + "'", 48), ""}},
      // Up to four rows.
      {"a123456789 b123456789 c123456789 d123456789 e123456789 f123456789 g123456789 "
       "h123456789 i123456789 j123456789 k123456789 l123456789 m123456789 n123456789",
       {centre("'a123456789 b123456789 c123456789 d123456789", 48),
        centre("e123456789 f123456789 g123456789 h123456789", 48),
        centre("i123456789 j123456789 k123456789 l123456789", 48),
        centre("m123456789 n123456789'", 48)}},
  };
  for (const StopBoxCase& c : cases) {
    Harness h;
    h.keyboard.type(keys::kEnter);
    h.screen.stop_box(c.message);
    for (int r = 0; r < 4; ++r) {
      const std::string want = c.rows[static_cast<std::size_t>(r)].empty()
                                   ? std::string(48, ' ')
                                   : c.rows[static_cast<std::size_t>(r)];
      EXPECT_EQ(row_text(h.display.shown, 11 + r, 17, 48), want) << c.message << " row " << r;
    }
    // The box keeps its size, its frame and its keys on the sixth row.
    EXPECT_EQ(row_text(h.display.shown, 10, 16, 1), "\xC9");
    EXPECT_EQ(row_text(h.display.shown, 16, 65, 1), "\xBC");
    EXPECT_EQ(row_text(h.display.shown, 15, 17, 48),
              centre("Press Esc to quit program, Enter to continue", 48));
  }
}

TEST(HaltBox, ShowsItsLinesAndEndsWith255) {
  Harness h;
  h.keyboard.type('q');
  try {
    h.screen.halt_box({" 9/30/92 14:07:09", "ERROR IN NEXT", "ERROR CODE: 38 INVALID KEY FILE",
                       "DOS ERROR : 0 "});
    FAIL() << "no program end";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.status, 255);
  }
  const std::string all = testing::screen_text(h.display.shown);
  EXPECT_NE(all.find("Program Halt"), std::string::npos);
  EXPECT_NE(all.find("ERROR CODE: 38 INVALID KEY FILE"), std::string::npos);
  EXPECT_NE(all.find("Press any key to continue"), std::string::npos);
}

// A keyboard whose first wait lets something else happen first (another station's
// halt box), then answers with a key.
class InterleavedKeyboard : public Keyboard {
 public:
  std::function<void()> meanwhile;
  std::optional<keys::Key> read(std::chrono::milliseconds) override {
    if (meanwhile) std::exchange(meanwhile, nullptr)();
    return keys::Key{'q'};
  }
  std::optional<keys::Key> peek() override { return std::nullopt; }
};

// Two stations in one process, each with its halt box of a different size open at the
// same time: each shows its own lines, and closing one restores its own screen.
TEST(HaltBox, TwoStationsEachKeepTheirOwnBox) {
  testing::FakeClock clock;
  testing::VirtualDisplay display;
  InterleavedKeyboard keyboard;
  ScreenService first(display, keyboard, clock, host_files());
  Harness second;
  for (int row = 1; row <= 25; ++row)
    first.show_text(row, 1, std::string(80, static_cast<char>('A' + row - 1)));
  const CellBuffer before = first.cells();
  const std::vector<std::string> first_lines{"FIRST 1", "FIRST 2", "FIRST 3",
                                             "FIRST 4", "FIRST 5", "FIRST 6"};
  bool second_ended = false;
  keyboard.meanwhile = [&] {
    second.keyboard.type('q');
    try {
      second.screen.halt_box({"SECOND ONLY"});
    } catch (const ProgramEnd& e) {
      second_ended = e.status == 255;
    }
    // The first station's box is still whole.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(row_text(first.cells(), 9 + i, 13, 7), first_lines[static_cast<std::size_t>(i)]);
  };
  try {
    first.halt_box(first_lines);
    FAIL() << "no program end";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.status, 255);
  }
  EXPECT_TRUE(second_ended);
  EXPECT_TRUE(display.showed_at(14, 13, "FIRST 6"));
  EXPECT_FALSE(display.showed("SECOND ONLY"));
  EXPECT_TRUE(second.display.showed_at(11, 13, "SECOND ONLY"));
  EXPECT_FALSE(second.display.showed("FIRST"));
  // Closing the first box gave back everything it covered.
  EXPECT_TRUE(first.cells() == before) << testing::screen_text(first.cells());
}

}  // namespace
}  // namespace kestrel::screen
