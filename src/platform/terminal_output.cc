#include "platform/terminal_output.h"

#include <optional>

#include "core/cp437.h"

namespace kestrel::platform {
namespace {

// The PC's colour order (black, blue, green, cyan, red, magenta, brown, grey) in ANSI's
// (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void move_to(std::string& out, int row, int col) {
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

}  // namespace

std::string sgr(std::uint8_t attr) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  std::string s = "\x1b[0;";
  s += std::to_string(fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8]);
  s += ";" + std::to_string(40 + kAnsi[bg]);
  if (attr & 0x80) s += ";5";
  return s + "m";
}

namespace {

// How many cells of new row `a` equal those of old row `b`.
int alike(const CellBuffer& cells, int a, const CellBuffer& shown, int b) {
  int n = 0;
  for (int c = 0; c < kCols; ++c)
    n += cells[static_cast<std::size_t>(a)][static_cast<std::size_t>(c)] ==
         shown[static_cast<std::size_t>(b)][static_cast<std::size_t>(c)];
  return n;
}

}  // namespace

std::optional<TerminalRenderer::Scroll> TerminalRenderer::scroll_of(const CellBuffer& cells) const {
  // The longest block of rows that the new buffer shows one line higher (up) or lower
  // (down) than the terminal does, in most of their cells (a list in a window moves, what
  // lies beside the window may not), counting the rows that differ where they stand.
  constexpr int kMostCells = kCols / 2;
  std::optional<Scroll> best;
  int best_saved = 0;
  for (const bool up : {true, false}) {
    int start = 0, saved = 0;
    for (int i = 0; i + 1 < kRows; ++i) {
      // up: new row i is old row i + 1; down: new row i + 1 is old row i.
      const int now = up ? i : i + 1, was = up ? i + 1 : i;
      if (alike(cells, now, shown_, was) < kMostCells) {
        start = i + 1;
        saved = 0;
        continue;
      }
      if (alike(cells, now, shown_, now) < kCols) ++saved;
      if (saved > best_saved) {
        best_saved = saved;
        best = Scroll{start, i + 1, up};
      }
    }
  }
  if (best_saved < 3) return std::nullopt;  // fewer rows are drawn as cheaply
  return best;
}

std::string TerminalRenderer::draw(const CellBuffer& cells, CellBuffer& shown,
                                   const std::array<bool, kRows>& redraw) const {
  std::string out;
  int at_row = -1, at_col = -1;  // where the terminal's cursor is, when known
  int colour = -1;
  bool line_set = false;  // whether the line-drawing set is selected (8-bit sets)
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const Cell& cell = cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      Cell& old = shown[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      if (valid_ && !redraw[static_cast<std::size_t>(r)] && cell == old) continue;
      if (at_row != r || at_col != c) move_to(out, r + 1, c + 1);
      if (colour != cell.attr) {
        out += sgr(cell.attr);
        colour = cell.attr;
      }
      if (charset_.is_utf8()) {
        out += cp437_glyph_utf8(cell.ch);
      } else {
        const TerminalCharset::Glyph g = charset_.glyph(cell.ch);
        if (g.line_drawing != line_set) {
          out += g.line_drawing ? "\x1b(0" : "\x1b(B";
          line_set = g.line_drawing;
        }
        out += g.byte;
      }
      old = cell;
      at_row = r;
      at_col = c + 1;
      if (at_col == kCols) at_row = -1;  // the cursor's place after the last column varies
    }
  }
  // Text written after this refresh (a notice, the shell's) is never drawn in lines.
  if (line_set) out += "\x1b(B";
  return out;
}

std::string TerminalRenderer::render(const CellBuffer& cells, const CursorState& cursor) {
  std::string out = valid_ ? "" : "\x1b[?25l";
  std::array<bool, kRows> redraw{};  // rows whose terminal contents are unknown
  CellBuffer plain = shown_;
  std::string cells_out = draw(cells, plain, redraw);
  if (const std::optional<Scroll> sc = valid_ ? scroll_of(cells) : std::nullopt) {
    // The rows moved by the terminal in a scroll region (a line feed on its last row moves
    // it up, a reverse index on its first row down), then the cells that still differ:
    // the line that came in, and what beside a window did not move. Taken when shorter.
    std::string moved =
        "\x1b[" + std::to_string(sc->top + 1) + ";" + std::to_string(sc->bottom + 1) + "r";
    CellBuffer after = shown_;
    const auto row = [](int r) { return static_cast<std::size_t>(r); };
    if (sc->up) {
      move_to(moved, sc->bottom + 1, 1);
      moved += "\n";
      for (int i = sc->top; i < sc->bottom; ++i)
        after[row(i)] = after[row(i + 1)];
      redraw[row(sc->bottom)] = true;
    } else {
      move_to(moved, sc->top + 1, 1);
      moved += "\x1bM";
      for (int i = sc->bottom; i > sc->top; --i)
        after[row(i)] = after[row(i - 1)];
      redraw[row(sc->top)] = true;
    }
    moved += "\x1b[r";  // the whole screen again (the cursor goes home)
    moved += draw(cells, after, redraw);
    if (moved.size() < cells_out.size()) {
      cells_out = std::move(moved);
      plain = after;
    }
  }
  shown_ = plain;
  out += cells_out;
  if (!out.empty() || !valid_ || !(cursor == shown_cursor_)) {
    if (cursor.visible) {
      move_to(out, cursor.row, cursor.col);
      out += "\x1b[?25h";
    } else {
      out += "\x1b[?25l";
    }
  }
  shown_cursor_ = cursor;
  valid_ = true;
  return out;
}

}  // namespace kestrel::platform
