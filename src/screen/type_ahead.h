#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"
#include "screen/screen_service.h"

namespace kestrel::screen {

// Text typed on a list to search it (a name, a date), collected while more typing waits:
// a character (codes 32-254) is added while fewer than its width were typed, Backspace
// takes the last one away, any other key clears the text. The text is shown by the field
// the screen binds to `text`, the cursor after what was typed.
class TypeAhead {
 public:
  TypeAhead(std::size_t width, int row, int col) : width_(width), row_(row), col_(col) {}
  std::string text;

  enum class Step {
    kOther,   // not typing: the text is cleared, the key is the list's
    kTyping,  // taken; no search now (more typing waits, or nothing is typed)
    kSearch,  // taken; search for `text` now
  };
  // The text is shown on the side: a window opened next (a form on the line under the bar)
  // is placed next to what the screen showed last before it, not next to the text.
  Step take(ScreenService& s, keys::Key key) {
    const bool typed = typing(key);
    if (keys::is_character(key) && key <= 254) {
      if (count_ < width_) text = text.substr(0, count_++) + static_cast<char>(key);
    } else if (key == keys::kBackspace) {
      if (count_ > 0) text = text.substr(0, --count_);
    } else {
      clear();
    }
    show(s, true);
    if (!typed) return Step::kOther;
    const auto waiting = s.key_waiting();
    if (waiting && typing(*waiting)) return Step::kTyping;
    return count_ == 0 ? Step::kTyping : Step::kSearch;
  }
  void clear() {
    text.clear();
    count_ = 0;
  }
  // Every key on the list's bar that is not typing clears the text at once, also those
  // the bar keeps to itself (Up, Down, Home ...), so that the next character typed
  // starts a new text.
  void watch(ScreenService& s, std::string_view bar_group) {
    s.top_window()->bindings().bind_bar_keys(bar_group, [this, &s](keys::Key k) {
      if (typing(k) || (text.empty() && count_ == 0)) return;
      clear();
      show(s, false);
    });
  }
  // The list's turn begins: typing starts afresh, over the text still shown, with the
  // cursor at its start.
  void restart(ScreenService& s) {
    count_ = 0;
    s.canvas().set_cursor(row_, col_);
  }

 private:
  // Shows the text (with every field of the screen, or alone) and the cursor after it; the
  // last area stays what it was, so a window opened next is not placed next to the text.
  void show(ScreenService& s, bool all_fields) {
    const Area last = s.canvas().last_area();
    if (all_fields) {
      s.show_fields();
    } else {
      s.show_text(row_, col_, clip_pad(text, width_));
    }
    s.canvas().set_last_area(last);
    s.canvas().set_cursor(row_, col_ + static_cast<int>(count_));
  }
  static bool typing(keys::Key k) {
    return (keys::is_character(k) && k <= 254) || k == keys::kBackspace;
  }
  std::size_t width_;
  int row_, col_;
  std::size_t count_ = 0;
};

}  // namespace kestrel::screen
