/*
 * Paints text, blanks and colours into the cell buffer, testing each cell against the screen's
 * edges, so that an area may hang partly off it. The display operations write in the current
 * colour; while none is set, a cell keeps the attribute it has. Showing, blanking and scrolling
 * also record their area as the last one, which put_text and recolour_area leave as it was.
 */
#include "screen/canvas.h"

#include "screen/screen_def.h"

namespace kestrel::screen {

void Canvas::put_text(int row, int col, std::string_view text, std::optional<std::uint8_t> colour) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = col + static_cast<int>(i);
    if (!on_screen(row, c)) continue;
    Cell& cell = at(row, c);
    cell.ch = static_cast<std::uint8_t>(text[i]);
    if (colour) cell.attr = *colour;
  }
}

void Canvas::show_text(int row, int col, std::string_view text) {
  put_text(row, col, text, colour_);
  last_area_ = {row, col, static_cast<int>(text.size())};
}

void Canvas::blank_area(int row, int col, int rows, int cols) {
  if (row < 1) row = 1;
  if (col < 1) col = 1;
  if (rows <= 0) rows = kRows - row + 1;
  if (cols <= 0) cols = kCols - col + 1;
  for (int r = row; r < row + rows; ++r) {
    for (int c = col; c < col + cols; ++c) {
      if (!on_screen(r, c)) continue;
      at(r, c).ch = ' ';
      if (colour_) at(r, c).attr = *colour_;
    }
  }
  last_area_ = {row, col, cols};
}

void Canvas::scroll_area(int row, int col, int rows, int cols, int n) {
  // A count of 0 or beyond the screen's height becomes one line up, whatever its sign: -30 scrolls
  // up by 1.
  if (n == 0 || n < -kRows || n > kRows) n = 1;
  const int step = n > 0 ? n : -n;
  const auto move_row = [&](int to, int from) {
    for (int c = col; c < col + cols; ++c) {
      if (on_screen(to, c) && on_screen(from, c)) at(to, c) = at(from, c);
    }
  };
  const auto free_row = [&](int r) {
    for (int c = col; c < col + cols; ++c) {
      if (!on_screen(r, c)) continue;
      at(r, c).ch = ' ';
      if (colour_) at(r, c).attr = *colour_;
    }
  };
  // Rows are copied starting at the side the text moves towards, so that each is read before it is
  // overwritten. For rows 5-8 and n = 2, rows 5 and 6 take 7 and 8, then 7 and 8 are blanked.
  if (n > 0) {
    for (int r = row; r < row + rows; ++r) {
      if (r + step < row + rows) {
        move_row(r, r + step);
      } else {
        free_row(r);
      }
    }
  } else {
    for (int r = row + rows - 1; r >= row; --r) {
      if (r - step >= row) {
        move_row(r, r - step);
      } else {
        free_row(r);
      }
    }
  }
  last_area_ = {row, col, cols};
}

void Canvas::recolour_area(int row, int col, int rows, int cols) {
  if (!colour_) return;
  for (int r = row; r < row + rows; ++r) {
    for (int c = col; c < col + cols; ++c) {
      if (on_screen(r, c)) at(r, c).attr = *colour_;
    }
  }
}

std::pair<int, int> Canvas::cell_colours(int row, int col) const {
  if (!on_screen(row, col)) return {0, 0};
  const std::uint8_t a = at(row, col).attr;
  // Bit 7 is the blink: 0x9F gives foreground 15 + 16 = 31 and background 1.
  return {(a & 0x0F) + ((a & 0x80) ? 16 : 0), (a >> 4) & 0x07};
}

void Canvas::set_colour(int foreground, int background) {
  colour_ = attr(foreground & 0x0F, background, foreground >= 16);
}

}  // namespace kestrel::screen
