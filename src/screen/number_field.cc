// Entry of a number field: typed from the right in its picture, completed by Enter, Down,
// a sign key or an armed key.
#include "screen/field_entry.h"
#include "screen/number_edit.h"

namespace kestrel::screen {

using namespace keys;

FieldEntry::Move FieldEntry::enter_number(Window& w, const Item& item, std::uint8_t normal,
                                          Key* key) {
  const auto [row, col] = w.item_position(item, 1);
  const Picture& pic = *item.format.picture;
  const std::string original = w.field_text(item, 1);
  NumberEdit edit(pic, original);
  const std::uint8_t hi = highlight(normal);
  canvas_.set_last_area({row, col, static_cast<int>(pic.width())});
  num_lock(item, true);
  const auto leave = [&] {
    canvas_.hide_cursor();
    num_lock(item, false);
  };
  for (;;) {
    canvas_.put_text(row, col, edit.shown(), hi);
    canvas_.set_cursor(row, col + static_cast<int>(pic.width()) - 1);
    const Key k = input_.wait_key();
    *key = k;
    const bool minus = k == '-' || k == kGreyMinus, sign_key = minus || k == '+' || k == kGreyPlus;
    if (sign_key) edit.sign(minus);
    if (k == kEnter || k == kDown || sign_key || armed(w, k)) {
      const std::string text = edit.shown();
      if ((item.options & kRequired) && read_units(text, pic.decimals()) == 0 && !armed(w, k)) {
        continue;  // a required field is entered again; nothing is reported
      }
      leave();
      complete_entry(w, item, normal, text);
      return Move::kForward;
    }
    if (k == kUp || (k == kEsc && !edit.changed())) {
      leave();
      canvas_.put_text(row, col, original, normal);
      return Move::kBackward;
    }
    if (k == kEsc) {
      edit.reset();
    } else if (!edit.type(k)) {
      input_.beep();
    }
  }
}

}  // namespace kestrel::screen
