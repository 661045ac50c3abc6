#include "platform/terminal_output.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/cp437.h"

namespace kestrel::platform {
namespace {

// A terminal as far as the renderer drives one in UTF-8: cursor positioning, SGR, the
// scroll region with line feed and reverse index, the cursor shown or hidden, and text.
// Each cell keeps the UTF-8 of its character and the SGR that was current.
class TerminalModel {
 public:
  struct Seen {
    std::string glyph = " ";
    std::string sgr;
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  void feed(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e))
          ++j;
        csi(bytes.substr(i + 2, j - i - 2), bytes[j], bytes.substr(i, j - i + 1));
        i = j + 1;
      } else if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == 'M') {
        if (row_ == top_) {
          scroll(bottom_, top_);
        } else if (row_ > 0) {
          --row_;
        }
        i += 2;
      } else if (b == '\n') {
        if (row_ == bottom_) {
          scroll(top_, bottom_);
        } else if (row_ + 1 < kRows) {
          ++row_;
        }
        ++i;
      } else {
        std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        put(bytes.substr(i, n));
        i += n;
      }
    }
  }
  // Whether the model shows the cells, each in its own SGR.
  [[nodiscard]] bool shows(const CellBuffer& cells, std::string* why) const {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const Cell& cell = cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
        const Seen want{std::string(cp437_glyph_utf8(cell.ch)), sgr(cell.attr)};
        if (!(grid_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == want)) {
          *why = "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1);
          return false;
        }
      }
    return true;
  }

 private:
  void csi(const std::string& params, char final, const std::string& whole) {
    std::vector<int> p;
    int v = 0;
    bool any = false;
    for (char ch : params) {
      if (ch == ';') {
        p.push_back(any ? v : 0);
        v = 0, any = false;
      } else if (ch >= '0' && ch <= '9') {
        v = v * 10 + (ch - '0'), any = true;
      }
    }
    p.push_back(any ? v : 0);
    if (final == 'H') {
      row_ = std::max(p[0], 1) - 1;
      col_ = (p.size() > 1 ? std::max(p[1], 1) : 1) - 1;
    } else if (final == 'm') {
      sgr_ = whole;
    } else if (final == 'r') {
      top_ = params.empty() ? 0 : p[0] - 1;
      bottom_ = params.empty() ? kRows - 1 : p[1] - 1;
      row_ = col_ = 0;
    }
  }
  void put(const std::string& glyph) {
    if (col_ >= kCols) return;
    grid_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = {glyph, sgr_};
    ++col_;
  }
  // Moves the region's rows one line: the row `from` leaves, the row `to` comes in blank,
  // in the current SGR.
  void scroll(int from, int to) {
    const int step = from < to ? 1 : -1;
    for (int r = from; r != to; r += step)
      grid_[static_cast<std::size_t>(r)] = grid_[static_cast<std::size_t>(r + step)];
    for (auto& cell : grid_[static_cast<std::size_t>(to)])
      cell = {" ", sgr_};
  }
  std::array<std::array<Seen, kCols>, kRows> grid_{};
  int row_ = 0, col_ = 0, top_ = 0, bottom_ = kRows - 1;
  std::string sgr_;
};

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

// A list moved by one line, up (Down at the page's last row) or down (Up at its first),
// is moved by the terminal in a scroll region: the terminal then shows exactly the new
// buffer, for a fraction of the bytes of drawing the rows again.
TEST(TerminalRenderer, AListMovedByALineIsScrolledByTheTerminal) {
  std::mt19937 rng(5);
  CellBuffer cells{};
  for (auto& row : cells)
    for (Cell& c : row)
      c = Cell{static_cast<std::uint8_t>('A' + rng() % 26),
               static_cast<std::uint8_t>(rng() % 3 ? 0x1F : 0x71)};
  for (const bool up : {true, false}) {
    // also_changed 1: a figure elsewhere changes too; 2: the list lies in a window whose
    // background (the columns beside it, different on each row) does not move.
    for (const int also_changed : {0, 1, 2}) {
      TerminalRenderer r;
      TerminalModel term;
      term.feed(r.render(cells, {}));
      CellBuffer next = cells;
      // Rows 4-17 of the registry: the list moves a line, a new line comes in.
      if (up) {
        for (int i = 3; i < 16; ++i)
          next[static_cast<std::size_t>(i)] = cells[static_cast<std::size_t>(i + 1)];
        for (Cell& c : next[16])
          c = Cell{'z', 0x1F};
      } else {
        for (int i = 16; i > 3; --i)
          next[static_cast<std::size_t>(i)] = cells[static_cast<std::size_t>(i - 1)];
        for (Cell& c : next[3])
          c = Cell{'z', 0x1F};
      }
      if (also_changed == 1) next[20][70] = Cell{'9', 0x1E};  // a figure of the breakdown
      if (also_changed == 2) {
        // The main menu's background beside the window: a '$' on every fourth row.
        for (CellBuffer* b : {&cells, &next})
          for (std::size_t i = 3; i <= 16; ++i)
            for (const std::size_t c : {std::size_t{0}, std::size_t{79}})
              (*b)[i][c] = Cell{static_cast<std::uint8_t>(i % 4 == 1 ? '$' : ' '), 0x1F};
        term = TerminalModel();
        r.invalidate();
        term.feed(r.render(cells, {}));
      }
      const std::string bytes = r.render(next, {});
      term.feed(bytes);
      std::string why;
      EXPECT_TRUE(term.shows(next, &why)) << up << also_changed << ": " << why;
      EXPECT_LE(bytes.size(), 250u) << up << also_changed;
      EXPECT_NE(bytes.find("\x1b[4;17r"), std::string::npos);  // the list's rows
    }
  }
}

// Whatever changes from one refresh to the next, the terminal shows the buffer.
TEST(TerminalRenderer, TheTerminalShowsEveryBufferOfARandomRun) {
  std::mt19937 rng(11);
  TerminalRenderer r;
  TerminalModel term;
  CellBuffer cells{};
  for (int step = 0; step < 300; ++step) {
    const int kind = static_cast<int>(rng() % 4);
    const int top = static_cast<int>(rng() % 20), height = 2 + static_cast<int>(rng() % 5);
    if (kind == 0 || kind == 1) {
      // A block of rows moved a line up or down.
      const int bottom = std::min(top + height, kRows - 1);
      if (kind == 0) {
        for (int i = top; i < bottom; ++i)
          cells[static_cast<std::size_t>(i)] = cells[static_cast<std::size_t>(i + 1)];
      } else {
        for (int i = bottom; i > top; --i)
          cells[static_cast<std::size_t>(i)] = cells[static_cast<std::size_t>(i - 1)];
      }
    }
    for (int k = static_cast<int>(rng() % 40); k > 0; --k)
      cells[rng() % kRows][rng() % kCols] =
          Cell{static_cast<std::uint8_t>(rng() % 256), static_cast<std::uint8_t>(rng() % 256)};
    term.feed(r.render(cells, {}));
    std::string why;
    ASSERT_TRUE(term.shows(cells, &why)) << "step " << step << ": " << why;
  }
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
