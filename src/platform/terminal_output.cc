#include "platform/terminal_output.h"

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

void TerminalRenderer::scroll_rows(const CellBuffer& cells, std::string& out,
                                   std::array<bool, kRows>& redraw) {
  // The longest block of rows that the new buffer shows one line higher (up) or lower
  // (down) than the terminal does, counting the rows it would save drawing.
  struct Block {
    int top = 0, bottom = -1;  // the scroll region's rows (0-based), both included
    int saved = 0;
  };
  const auto rowsz = [](int r) { return static_cast<std::size_t>(r); };
  Block best;
  bool best_up = true;
  for (const bool up : {true, false}) {
    int start = 0;
    int saved = 0;
    for (int i = 0; i + 1 < kRows; ++i) {
      // up: new row i is old row i + 1; down: new row i + 1 is old row i.
      const bool moved =
          up ? cells[rowsz(i)] == shown_[rowsz(i + 1)] : cells[rowsz(i + 1)] == shown_[rowsz(i)];
      if (!moved) {
        start = i + 1;
        saved = 0;
        continue;
      }
      if (cells[rowsz(up ? i : i + 1)] != shown_[rowsz(up ? i : i + 1)]) ++saved;
      if (saved > best.saved) {
        best = {start, i + 1, saved};
        best_up = up;
      }
    }
  }
  // A move of fewer rows than this costs more than drawing them.
  if (best.saved < 3) return;
  const int top = best.top, bottom = best.bottom;
  out += "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
  if (best_up) {
    // A line feed on the region's last row moves the region up.
    move_to(out, bottom + 1, 1);
    out += "\n";
    for (int i = top; i < bottom; ++i)
      shown_[rowsz(i)] = shown_[rowsz(i + 1)];
    redraw[rowsz(bottom)] = true;
  } else {
    // A reverse index on its first row moves it down.
    move_to(out, top + 1, 1);
    out += "\x1bM";
    for (int i = bottom; i > top; --i)
      shown_[rowsz(i)] = shown_[rowsz(i - 1)];
    redraw[rowsz(top)] = true;
  }
  out += "\x1b[r";  // the whole screen again (the cursor goes home)
}

std::string TerminalRenderer::render(const CellBuffer& cells, const CursorState& cursor) {
  std::string out;
  int at_row = -1, at_col = -1;  // where the terminal's cursor is, when known
  int colour = -1;
  bool line_set = false;  // whether the line-drawing set is selected (8-bit sets)
  if (!valid_) out += "\x1b[?25l";
  std::array<bool, kRows> redraw{};  // rows whose terminal contents are unknown
  if (valid_) scroll_rows(cells, out, redraw);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const Cell& cell = cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      Cell& old = shown_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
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
