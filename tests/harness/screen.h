#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/cp437.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/files.h"
#include "screen/screen_service.h"

// The test harness of the screen procedures: a virtual display, a scripted keyboard and
// a clock that moves only when the keyboard waits. A test runs a procedure with a key
// script and then looks at rows, columns, texts and colours of the screen.
namespace kestrel::testing {

class FakeClock : public Clock {
 public:
  DayNumber today() override { return today_; }
  TimeOfDay time_of_day() override { return time_; }
  std::int64_t ticks() override { return ticks_; }
  void set_today(DayNumber d) { today_ = d; }
  void set_time(TimeOfDay t) { time_ = t; }
  void advance(std::int64_t ticks) { ticks_ += ticks; }

 private:
  DayNumber today_ = make_date(1992, 9, 30);
  TimeOfDay time_ = make_time(14, 7, 9);
  std::int64_t ticks_ = 1000;
};

// The screen as text, one line per row (code page 437 shown as UTF-8), for messages.
inline std::string screen_text(const CellBuffer& cells) {
  std::string out;
  for (const auto& row : cells) {
    std::string line;
    for (const Cell& c : row)
      line.push_back(static_cast<char>(c.ch));
    out += cp437_to_utf8(line) + "\n";
  }
  return out;
}

// The text (UTF-8) of a rectangle of the screen: `width` cells of `height` rows from the
// row and column (rows 1-25, columns 1-80; cells outside the screen are left out), the
// rows joined by line ends.
inline std::string text_at(const CellBuffer& cells, int row, int col, int width, int height = 1) {
  std::string out;
  for (int r = row; r < row + height && r <= kRows; ++r) {
    if (r > row) out += "\n";
    std::string line;
    for (int c = col; c < col + width && c <= kCols; ++c) {
      if (r < 1 || c < 1) continue;
      line.push_back(static_cast<char>(
          cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)].ch));
    }
    out += cp437_to_utf8(line);
  }
  return out;
}

class VirtualDisplay : public Display {
 public:
  void present(const CellBuffer& cells, const CursorState& state) override {
    if (presents == 0 || !(cells == shown)) {
      frames.push_back(screen_text(cells));
      buffers.push_back(cells);
    }
    shown = cells;
    cursor = state;
    ++presents;
  }
  // Whether any screen shown so far held the text (UTF-8), anywhere: for a text that
  // may stand in more than one place, or whose place is not what a test is about.
  [[nodiscard]] bool showed(std::string_view text) const {
    for (const std::string& f : frames) {
      if (f.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // A rectangle of the screen shown last, as text (`text_at`).
  [[nodiscard]] std::string at(int row, int col, int width, int height = 1) const {
    return text_at(shown, row, col, width, height);
  }
  // The n-th different screen shown: 0 the first, -1 the last, -2 the one before it.
  [[nodiscard]] const CellBuffer& screen(int n) const {
    const int size = static_cast<int>(buffers.size());
    const int i = n < 0 ? size + n : n;
    return i >= 0 && i < size ? buffers[static_cast<std::size_t>(i)] : blank_;
  }
  // The first screen shown that held the text (UTF-8), or a blank one.
  [[nodiscard]] const CellBuffer& screen_with(std::string_view text) const {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].find(text) != std::string::npos) return buffers[i];
    }
    return blank_;
  }
  // Whether any screen shown so far held the text at that row and column: for a message
  // that stands on its line only until the next key.
  [[nodiscard]] bool showed_at(int row, int col, std::string_view text) const {
    const int width = static_cast<int>(utf8_to_cp437(text).size());
    for (const CellBuffer& b : buffers) {
      if (text_at(b, row, col, width) == text) return true;
    }
    return false;
  }
  std::vector<std::string> frames;  // every different screen shown, as text
  std::vector<CellBuffer> buffers;  // and as cells
  void beep() override { ++beeps; }
  CellBuffer shown{};
  CursorState cursor;
  int presents = 0;
  int beeps = 0;

 private:
  CellBuffer blank_{};
};

// Keys typed in order; a pause lets the given number of ticks pass first. When the
// script runs out the keyboard throws, so that a test never hangs.
class ScriptedKeyboard : public Keyboard {
 public:
  struct Pause {
    std::int64_t ticks;
  };
  explicit ScriptedKeyboard(FakeClock& clock) : clock_(clock) {}

  void type(keys::Key k) { script_.emplace_back(k); }
  void type(std::string_view text) {
    for (char c : text)
      script_.emplace_back(static_cast<keys::Key>(static_cast<unsigned char>(c)));
  }
  void wait(std::int64_t ticks) { script_.emplace_back(Pause{ticks}); }
  [[nodiscard]] bool done() const { return script_.empty(); }

  std::optional<keys::Key> read(std::chrono::milliseconds wait) override {
    if (script_.empty()) throw std::runtime_error("the key script ran out");
    if (auto* p = std::get_if<Pause>(&script_.front())) {
      const std::int64_t step = std::max<std::int64_t>(1, wait.count() * 182 / 10000);
      const std::int64_t t = std::min(step, p->ticks);
      clock_.advance(t);
      p->ticks -= t;
      if (p->ticks <= 0) script_.pop_front();
      return std::nullopt;
    }
    const keys::Key k = std::get<keys::Key>(script_.front());
    script_.pop_front();
    return k;
  }
  std::optional<keys::Key> peek() override {
    if (script_.empty()) return std::nullopt;
    if (const auto* k = std::get_if<keys::Key>(&script_.front())) return *k;
    return std::nullopt;
  }

 private:
  FakeClock& clock_;
  std::deque<std::variant<keys::Key, Pause>> script_;
};

// The characters of a row from a column, as code page 437 bytes.
inline std::string row_text(const CellBuffer& cells, int row, int col = 1, int width = 80) {
  std::string out;
  for (int c = col; c < col + width && c <= kCols; ++c) {
    out.push_back(static_cast<char>(
        cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(c - 1)].ch));
  }
  return out;
}

inline std::uint8_t colour_at(const CellBuffer& cells, int row, int col) {
  return cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)].attr;
}

// The help file is read from the host's files unless the test gives other files.
struct Harness {
  Harness() : Harness(host_files()) {}
  explicit Harness(FileSource& files) : screen(display, keyboard, clock, files) {}
  FakeClock clock;
  VirtualDisplay display;
  ScriptedKeyboard keyboard{clock};
  screen::ScreenService screen;
  [[nodiscard]] const CellBuffer& cells() const { return screen.cells(); }
  [[nodiscard]] std::string text() const { return screen_text(screen.cells()); }
};

}  // namespace kestrel::testing
