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

std::string TerminalRenderer::render(const CellBuffer& cells, const CursorState& cursor) {
  std::string out;
  int at_row = -1, at_col = -1;  // where the terminal's cursor is, when known
  int colour = -1;
  bool line_set = false;  // whether the line-drawing set is selected (8-bit sets)
  if (!valid_) out += "\x1b[?25l";
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const Cell& cell = cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      Cell& old = shown_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      if (valid_ && cell == old) continue;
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
