#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/charset.h"
#include "platform/display.h"

// What to send a terminal so that it shows a cell buffer: only the cells that differ
// from what it shows already, the cursor moved only where a jump is needed, the colour
// set only where it changes; code page 437 drawn in the terminal's character set (UTF-8,
// or an 8-bit set with the lines in its line-drawing set) and the PC colours as SGR (with
// blink). Rows that moved up or down by one line as a block (a list scrolled by a line)
// are moved by the terminal itself, in a scroll region, and only the line that came in is
// drawn. Pure: a test looks at the bytes.
namespace kestrel::platform {

class TerminalRenderer {
 public:
  // Drawing in UTF-8.
  TerminalRenderer() = default;
  explicit TerminalRenderer(const TerminalCharset& charset) : charset_(charset) {}

  // The bytes that take the terminal from what it shows to `cells` and `cursor`.
  [[nodiscard]] std::string render(const CellBuffer& cells, const CursorState& cursor);
  // After the terminal was cleared or its contents are unknown: the next render
  // draws every cell.
  void invalidate() { valid_ = false; }

 private:
  // A block of rows (0-based, both included) that moved a line up or down.
  struct Scroll {
    int top = 0, bottom = 0;
    bool up = true;
  };
  [[nodiscard]] std::optional<Scroll> scroll_of(const CellBuffer& cells) const;
  // The bytes that draw the cells differing from `shown` (every cell of a row marked in
  // `redraw`, or of every row before the first refresh), `shown` updated to them.
  [[nodiscard]] std::string draw(const CellBuffer& cells, CellBuffer& shown,
                                 const std::array<bool, kRows>& redraw) const;

  TerminalCharset charset_;
  CellBuffer shown_{};
  CursorState shown_cursor_;
  bool valid_ = false;
};

// SGR of a PC attribute: "\x1b[0;<fg>;<bg>[;5]m".
[[nodiscard]] std::string sgr(std::uint8_t attr);

}  // namespace kestrel::platform
