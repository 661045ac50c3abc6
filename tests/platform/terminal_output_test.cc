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

TEST(TerminalCharset, TakenFromTheLocale) {
  struct LocaleCase {
    const char* locale;
    bool utf8;
    char32_t e9;  // the character of the byte 0xE9
  };
  // tools/deps installs the two locales besides C.
  const LocaleCase cases[] = {
      {"C", false, 0},
      {"en_US.ISO-8859-1", false, U'\u00E9'},
      {"en_US.UTF-8", true, 0},
  };
  for (const LocaleCase& c : cases) {
    const TerminalCharset cs = TerminalCharset::for_locale(c.locale);
    EXPECT_EQ(cs.is_utf8(), c.utf8) << c.locale << ": " << cs.codeset();
    if (!c.utf8) {
      EXPECT_EQ(cs.byte_to_unicode(0xE9), c.e9) << c.locale;
    }
  }
  EXPECT_EQ(TerminalCharset::for_locale("en_US.ISO-8859-1").codeset(), "ISO-8859-1");
  // A locale the system lacks is judged by its name.
  EXPECT_TRUE(TerminalCharset::for_locale("xx_XX.UTF-8").is_utf8());
  EXPECT_FALSE(TerminalCharset::for_locale("xx_XX.ISO-8859-1").is_utf8());
}

TEST(TerminalRenderer, AnEightBitSetDrawsLinesInTheLineDrawingSet) {
  TerminalRenderer r(TerminalCharset::for_codeset("ISO-8859-1"));
  CellBuffer cells{};
  (void)r.render(cells, {});
  // ╔═A é┘: the corner and line in the DEC set, the letters in Latin-1, the set given back
  // before anything else is written.
  const std::uint8_t row[] = {0xC9, 0xCD, 'A', 0x82, 0xD9};
  for (std::size_t i = 0; i < sizeof row; ++i)
    cells[0][i] = Cell{row[i], 0x07};
  EXPECT_EQ(r.render(cells, {}), "\x1b[1;1H" + sgr(0x07) +
                                     "\x1b(0lq\x1b(BA\xe9\x1b(0j\x1b(B"
                                     "\x1b[?25l");
}

TEST(TerminalRenderer, NoBoxCharacterEverBecomesAQuestionMark) {
  for (const char* codeset : {"ISO-8859-1", "ANSI_X3.4-1968", "KOI8-R"}) {
    const TerminalCharset cs = TerminalCharset::for_codeset(codeset);
    for (int code = 0xB0; code <= 0xDF; ++code) {
      const TerminalCharset::Glyph g = cs.glyph(static_cast<std::uint8_t>(code));
      EXPECT_TRUE(g.line_drawing) << codeset << " " << code;
      EXPECT_NE(g.byte, '?') << codeset << " " << code;
    }
    // ASCII as it is; what the set lacks as a look-alike.
    EXPECT_EQ(cs.glyph('K').byte, 'K');
    EXPECT_EQ(cs.glyph(24).byte, '^') << codeset;  // the up arrow
  }
  const TerminalCharset ascii = TerminalCharset::for_codeset("ANSI_X3.4-1968");
  EXPECT_EQ(ascii.glyph(0x82).byte, 'e');       // é
  EXPECT_TRUE(ascii.glyph(0xF8).line_drawing);  // the degree sign of the DEC set
  EXPECT_EQ(ascii.glyph(0xF8).byte, 'f');
  EXPECT_EQ(TerminalCharset::for_codeset("ISO-8859-1").glyph(0xF8).byte, '\xb0');
}

}  // namespace
}  // namespace kestrel::platform
