#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "core/date.h"
#include "core/decimal.h"
#include "core/picture.h"
#include "platform/display.h"

// The canvas: the 25 x 80 cells the windows and the display operations paint on, the
// cursor, the colour the display operations write in and the area worked on last (the
// place the next window is opened next to). Rows and columns are counted from 1; what
// falls outside the screen is not painted.
namespace kestrel::screen {

struct Area {
  int row = 1, col = 1, width = kCols;
};

class Canvas {
 public:
  [[nodiscard]] const CellBuffer& cells() const { return cells_; }
  [[nodiscard]] const CursorState& cursor() const { return cursor_; }
  [[nodiscard]] static bool on_screen(int row, int col) {
    return row >= 1 && row <= kRows && col >= 1 && col <= kCols;
  }
  // A cell on the screen (on_screen must hold).
  [[nodiscard]] Cell& at(int row, int col) { return cells_[index(row)][index(col)]; }
  [[nodiscard]] const Cell& at(int row, int col) const { return cells_[index(row)][index(col)]; }
  // Writes the characters of text; in `colour` when given, else over the colours there.
  // The last area stays.
  void put_text(int row, int col, std::string_view text, std::optional<std::uint8_t> colour);

  // The display operations, in the current colour; each makes its area the last area.
  void show_text(int row, int col, std::string_view text);
  // A value in its display format.
  void show_text(int row, int col, double value, const Picture& format) {
    show_text(row, col, format.format(value));
  }
  template <int T, int D>
  void show_text(int row, int col, Decimal<T, D> value, const Picture& format) {
    show_text(row, col, format.format(value));
  }
  void show_date(int row, int col, DayNumber day, const Picture& format) {
    show_text(row, col, format.format_date(day));
  }
  // Blanks an area; rows or cols 0: to the bottom or the right edge.
  void blank_area(int row = 1, int col = 1, int rows = 0, int cols = 0);
  // Moves the lines of an area up by n (down when n is negative), blanking the lines freed.
  void scroll_area(int row, int col, int rows, int cols, int n);
  // Gives the cells of an area the current colour (none: nothing changes).
  void recolour_area(int row, int col, int rows, int cols);
  // foreground (+16 when blinking) and background of a cell.
  [[nodiscard]] std::pair<int, int> cell_colours(int row, int col) const;

  // foreground 0-15 (+16 blinking) and background 0-7; reset_colour: none.
  void set_colour(int foreground, int background);
  void reset_colour() { colour_.reset(); }
  [[nodiscard]] std::optional<std::uint8_t> colour() const { return colour_; }
  void set_colour_attr(std::optional<std::uint8_t> colour) { colour_ = colour; }

  void set_cursor(int row, int col) { cursor_ = {true, row, col}; }
  void hide_cursor() { cursor_.visible = false; }
  void restore_cursor(const CursorState& cursor) { cursor_ = cursor; }

  [[nodiscard]] const Area& last_area() const { return last_area_; }
  // Makes `area` the last area again, after showing something that windows are not to be
  // placed next to.
  void set_last_area(const Area& area) { last_area_ = area; }

 private:
  [[nodiscard]] static std::size_t index(int n) { return static_cast<std::size_t>(n - 1); }

  CellBuffer cells_{};
  CursorState cursor_;
  std::optional<std::uint8_t> colour_;
  Area last_area_;
};

}  // namespace kestrel::screen
