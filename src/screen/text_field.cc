// Entry of a text or date field: typed and edited in place, completed by Enter, Down, Tab
// from its last tab stop or an armed key.
#include <algorithm>

#include "screen/field_entry.h"
#include "screen/text_edit.h"

namespace kestrel::screen {

using namespace keys;

FieldEntry::Move FieldEntry::enter_text(Window& w, const Item& item, std::uint8_t normal,
                                        Key* key) {
  const auto [row, col] = w.item_position(item, 1);
  const std::string original = w.field_text(item, 1);
  TextEdit edit{original, static_cast<std::size_t>(std::max(item.format.field_width(), 1))};
  const std::uint8_t hi = highlight(normal);
  canvas_.set_last_area({row, col, static_cast<int>(edit.width)});
  num_lock(item, true);
  const auto leave = [&] {
    canvas_.hide_cursor();
    num_lock(item, false);
  };
  for (;;) {
    canvas_.put_text(row, col, edit.text, hi);
    canvas_.set_cursor(row, col + static_cast<int>(std::min(edit.pos, edit.width - 1)));
    const Key k = input_.wait_key();
    *key = k;
    if (k == kEnter || k == kDown || (k == kTab && edit.tab_leaves()) || armed(w, k)) {
      std::string stored = edit.text;
      if (item.options & kUpper) stored = to_upper(stored);
      const bool date = item.format.kind == Format::Kind::kDate;
      const bool empty = date ? date_text_empty(w, item, stored) : trim(stored).empty();
      if ((item.options & kRequired) && empty && !armed(w, k)) {
        // A required field is entered again; nothing is reported. A text that is no date
        // is the value 0, which a date field shows as blanks.
        if (date) edit.text.assign(edit.width, ' '), edit.pos = 0;
        continue;
      }
      leave();
      complete_entry(w, item, normal, stored);
      return Move::kForward;
    }
    if (k == kUp || (k == kEsc && edit.text == original)) {
      leave();
      canvas_.put_text(row, col, original, normal);
      return Move::kBackward;
    }
    if (k == kEsc) {
      edit.text = original;
      edit.pos = 0;
    } else if (is_character(k)) {
      const char ch = static_cast<char>(k);
      if (!edit.type(item.options & kUpper ? to_upper(ch) : ch, insert_mode_)) input_.beep();
    } else if (k == kIns) {
      insert_mode_ = !insert_mode_;
    } else if (!edit.edit(k)) {
      input_.beep();
    }
  }
}

}  // namespace kestrel::screen
