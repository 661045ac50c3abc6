#include "platform/terminal_output.h"

#include <gtest/gtest.h>

namespace kestrel::platform {
namespace {

TEST(TerminalRenderer, FirstDrawIsCompleteThenOnlyChangesAreSent) {
  TerminalRenderer r;
  CellBuffer cells{};
  const std::string first = r.render(cells, {});
  EXPECT_NE(first.find("\x1b[1;1H"), std::string::npos);
  EXPECT_GE(first.size(), 2000u);      // every cell
  EXPECT_EQ(r.render(cells, {}), "");  // nothing changed: nothing sent
  cells[4][9] = Cell{'A', 0x1E};       // yellow on blue
  const std::string one = r.render(cells, {});
  EXPECT_EQ(one, "\x1b[5;10H" + sgr(0x1E) + "A\x1b[?25l");
  // Neighbouring changes need no second cursor move, equal colours no second SGR.
  cells[4][10] = Cell{'B', 0x1E};
  cells[4][11] = Cell{'C', 0x1E};
  EXPECT_EQ(r.render(cells, {}), "\x1b[5;11H" + sgr(0x1E) + "BC\x1b[?25l");
}

TEST(TerminalRenderer, GlyphsColoursBlinkAndCursor) {
  TerminalRenderer r;
  CellBuffer cells{};
  (void)r.render(cells, {});
  cells[0][0] = Cell{0xC9, 0x8F};  // ╔ blinking white on black
  cells[0][1] = Cell{24, 0x4E};    // ↑ yellow on red
  const std::string out = r.render(cells, {true, 3, 7});
  EXPECT_EQ(out, "\x1b[1;1H\x1b[0;97;40;5m\u2554\x1b[0;93;41m\u2191\x1b[3;7H\x1b[?25h");
  EXPECT_EQ(sgr(0x07), "\x1b[0;37;40m");
  EXPECT_EQ(sgr(0x71), "\x1b[0;34;47m");  // blue on light grey
  EXPECT_EQ(r.render(cells, {true, 3, 7}), "");
  EXPECT_EQ(r.render(cells, {false, 3, 7}), "\x1b[?25l");
  r.invalidate();
  EXPECT_GE(r.render(cells, {}).size(), 2000u);
}

TEST(TerminalRenderer, ACursorShownStaysShownWhereItWasWhenOtherCellsChange) {
  TerminalRenderer r;
  CellBuffer cells{};
  const CursorState search{true, 19, 35};
  const std::string first = r.render(cells, search);
  EXPECT_TRUE(first.ends_with("\x1b[19;35H\x1b[?25h")) << ::testing::PrintToString(first);
  // The clock line changes; the cursor goes back to its place and is shown again.
  cells[24][40] = Cell{'7', 0x07};
  EXPECT_EQ(r.render(cells, search), "\x1b[25;41H" + sgr(0x07) + "7\x1b[19;35H\x1b[?25h");
}

}  // namespace
}  // namespace kestrel::platform
