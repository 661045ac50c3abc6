#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/keys.h"

// The text display and keyboard of the host, behind small interfaces: the screen
// service draws into a cell buffer and hands it to a Display; keys come from a Keyboard.
namespace kestrel {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

// A character of code page 437 and its attribute: foreground in bits 0-3, background in
// bits 4-6, blink in bit 7.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

using CellBuffer = std::array<std::array<Cell, kCols>, kRows>;

struct CursorState {
  bool visible = false;
  int row = 1;  // 1-based
  int col = 1;
  friend bool operator==(const CursorState&, const CursorState&) = default;
};

class Display {
 public:
  virtual ~Display() = default;
  // Shows the buffer and the cursor (the whole screen as it is now).
  virtual void present(const CellBuffer& cells, const CursorState& cursor) = 0;
  virtual void beep() = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next key, removed from the keyboard buffer; waits at most `wait` for one.
  [[nodiscard]] virtual std::optional<keys::Key> read(std::chrono::milliseconds wait) = 0;
  // The next key, left in the buffer; never waits.
  [[nodiscard]] virtual std::optional<keys::Key> peek() = 0;
  // The keyboard's NumLock state (terminals have none to switch: a no-op there).
  virtual void set_num_lock(bool on) { num_lock_ = on; }
  [[nodiscard]] bool num_lock() const { return num_lock_; }

 private:
  bool num_lock_ = false;
};

}  // namespace kestrel
