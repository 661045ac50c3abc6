/*
 * Runs field entry on a window: run_fields begins at the selected field, hands it to the routine
 * for its kind and returns once a field has completed. The field, its key and the field to enter
 * next are left in the window's EntryState, so a caller loops, arming keys before each run and
 * reading last_field and last_key after it. An edit-all pass goes through the same loop, one field
 * per call, but reads no keys until it ends.
 */
#include "screen/field_entry.h"

#include <algorithm>

namespace kestrel::screen {

using namespace keys;

// These queries may be made with no window open, and then answer 0 or kNone.
int FieldEntry::last_field() const {
  return top() ? top()->entry().last_field : 0;
}
Key FieldEntry::last_key() const {
  return top() ? top()->entry().last_key : kNone;
}
int FieldEntry::last_choice() const {
  return top() ? top()->entry().last_choice : 0;
}
int FieldEntry::current_field() const {
  return top() ? top()->entry().selected : 0;
}

void FieldEntry::select_field(int field) {
  EntryState& e = win().entry();
  // The inner max keeps the clamp's range valid for a window without fields, which selects 1.
  field = std::clamp(field, 1, std::max(win().field_count(), 1));
  // Selecting the field that has just completed ends an edit-all pass.
  if (e.edit_all && field == e.last_field) e.edit_all = false;
  e.selected = field;
  // Forgetting the entered fields makes this a fresh start: Esc cannot go back to fields completed
  // before the selection.
  std::fill(e.entered.begin(), e.entered.end(), false);
}

void FieldEntry::edit_all() {
  win().entry().edit_all = true;
}

void FieldEntry::end_edit_all() {
  win().entry().edit_all = false;
}

void FieldEntry::take_all_fields() {
  // The order matters. What the screen shows is stored first, so that the pass works on it;
  // select_field ends a pass when given the field just completed, so edit_all has to follow it.
  store_fields();
  select_field(last_field());
  edit_all();
}

FieldEntry::Step FieldEntry::form_step() {
  // Keys the caller armed earlier are dropped at each step; only these two are in force. kAgain
  // asks for another step, and kField leaves the completed field to the caller.
  clear_armed_keys();
  arm_key(kCtrlEnter);
  arm_key(kCtrlEsc);
  run_fields();
  if (last_key() == kCtrlEsc) return Step::kLeave;
  if (last_key() == kCtrlEnter) {
    take_all_fields();
    return Step::kAgain;
  }
  return Step::kField;
}

void FieldEntry::arm_key(Key first, Key last) {
  EntryState& e = win().entry();
  // A range includes both ends. Once 16 ranges are armed, further ones are ignored until the keys
  // are cleared.
  if (e.armed.size() < 16) e.armed.emplace_back(first, last);
}

void FieldEntry::clear_armed_keys() {
  win().entry().armed.clear();
}

bool FieldEntry::armed(const Window& w, Key key) {
  const auto& ranges = w.entry().armed;
  return std::any_of(ranges.begin(), ranges.end(),
                     [key](const auto& r) { return key >= r.first && key <= r.second; });
}

void FieldEntry::store_fields(int first, int last) {
  Window& w = win();
  const int n = w.field_count();
  // With both arguments 0 the whole window is stored, and with only last 0 the single field first:
  // (3, 0) stores field 3.
  if (first == 0 && last == 0) first = 1, last = n;
  if (last == 0) last = first;
  for (int f = std::max(first, 1); f <= std::min(last, n); ++f) {
    const Item& item = w.field_item(f);
    if (item.kind != ItemKind::kEntry) continue;
    const auto [r, c] = w.item_position(item, 1);
    // The text is read back from the cells, so typing in a field that has not completed is stored
    // as well. Positions off the screen read as blanks, which keeps the text at its full width.
    std::string shown;
    for (int i = 0; i < item.format.field_width(); ++i) {
      shown.push_back(Canvas::on_screen(r, c + i) ? static_cast<char>(canvas_.at(r, c + i).ch)
                                                  : ' ');
    }
    if (Binding* b = w.bindings().value(item.name); b && b->set) b->set(1, shown);
  }
}

bool FieldEntry::field_empty(Window& w, const Item& item) {
  const std::string t = w.field_text(item, 1);
  if (item.format.kind == Format::Kind::kText) return trim(t).empty();
  if (item.format.kind == Format::Kind::kDate) return date_text_empty(w, item, t);
  // A number is empty when it reads as zero, so a required field showing 0 stops an edit-all pass
  // just as a blank one does.
  return read_units(t, item.format.picture ? item.format.picture->decimals() : 0) == 0;
}

bool FieldEntry::date_text_empty(Window& w, const Item& item, const std::string& text) {
  // The stored date's own text is that date (the format shows every valid date, and
  // blanks for none); other text is read as the binding will read it.
  if (text == w.field_text(item, 1)) return trim(text).empty();
  return read_date_text(text, input_.today()) == kNoDate;
}

// A field of an edit-all pass completes as if Enter had been pressed, without reading a
// key.
void FieldEntry::complete_unread(Window& w, int field) {
  const Item& item = w.field_item(field);
  if (item.kind == ItemKind::kEntry) {
    complete_entry(w, item, w.field(field).normal, w.field_text(item, 1));
  } else if (item.kind == ItemKind::kMenu) {
    // As Enter on the highlighted item: the item stands in the variable.
    const int choice = highlighted_choice(w, w.field(field).item);
    w.entry().last_choice = choice + 1;
    if (Binding* b = w.bindings().value(item.name); b && b->set && !item.choices.empty())
      b->set(1, item.choices[static_cast<std::size_t>(choice)].text);
  }
}

// Backwards from a field: the nearest earlier field entered since the last select_field
// (control fields are never gone back to); 0 when there is none.
int FieldEntry::back_from(const Window& w, int field) const {
  int g = field - 1;
  while (g >= 1) {
    if (w.entry().entered[static_cast<std::size_t>(g)] &&
        w.field_item(g).kind != ItemKind::kControl)
      break;
    --g;
  }
  return g;
}

void FieldEntry::run_fields() {
  Window& w = win();
  EntryState& e = w.entry();
  const int n = w.field_count();
  if (n == 0) return;
  int f = std::clamp(e.selected, 1, n);
  for (;;) {
    Key key = kNone;
    Move move = Move::kForward;
    const Item& item = w.field_item(f);
    if (e.edit_all && item.kind == ItemKind::kEntry && (item.options & kRequired) &&
        field_empty(w, item)) {
      e.edit_all = false;  // the pass stops at an empty required field
    }
    if (e.edit_all) {
      // No key was read, so the caller sees kNone as the last key of such a field.
      complete_unread(w, f);
      if (f == n) e.edit_all = false;  // the pass ends with the last field
    } else {
      move = enter_field(w, f, &key);
    }
    if (move == Move::kForward) {
      e.entered[static_cast<std::size_t>(f)] = true;
      e.last_field = f;
      e.last_key = key;
      // The last field selects itself: with n = 5, field 5 is entered again on the next run unless
      // the caller selects another.
      e.selected = f < n ? f + 1 : f;
      return;
    }
    if (const int g = back_from(w, f); g >= 1) {
      // Going back stays inside this loop; the caller hears nothing until a field completes. The
      // field left this way is not marked as entered.
      f = g;
      continue;
    }
    // None: field 1, a control field, completes at once with the key pressed.
    e.last_field = 1;
    e.last_key = key;
    e.selected = n > 1 ? 2 : 1;
    // The flags are indexed by field number from 1, so the vector needs n + 1 elements.
    e.entered[1] = true;
    return;
  }
}

FieldEntry::Move FieldEntry::enter_field(Window& w, int field, Key* key) {
  const Window::Field& f = w.field(field);
  const Item& item = w.def().items[f.item];
  switch (item.kind) {
    case ItemKind::kControl:
      *key = w.entry().last_key;
      return Move::kForward;
    case ItemKind::kEntry:
      if (item.format.kind == Format::Kind::kNumber) return enter_number(w, item, f.normal, key);
      return enter_text(w, item, f.normal, key);
    case ItemKind::kMenu:
      return enter_menu(w, f.item, key);
    case ItemKind::kPause:
      return enter_pause(w, item, key);
    case ItemKind::kBar:
      return enter_bar(w, item, key);
    default:
      *key = kNone;
      return Move::kForward;
  }
}

FieldEntry::Move FieldEntry::enter_pause(Window& w, const Item& item, Key* key) {
  const auto [row, col] = w.item_position(item, 1);
  canvas_.set_last_area({row, col, static_cast<int>(item.text.size())});
  const Key k = input_.wait_key();
  *key = k;
  return (k == kEsc || k == kUp) ? Move::kBackward : Move::kForward;
}

void FieldEntry::complete_entry(Window& w, const Item& item, std::uint8_t normal,
                                std::string text) {
  // The conversions come before the variable is set, and the field is then painted from field_text
  // rather than from the typed text, so that it shows its value in its format. Painting in normal
  // also takes off the colour used during entry.
  if (item.options & kUpper) text = to_upper(text);
  if (item.options & kLeftJustify) {
    const std::string_view t = trim_left(text);
    // Padding to the old length keeps the field's width: "  AB " becomes "AB   ".
    text = clip_pad(t, text.size());
  }
  if (Binding* b = w.bindings().value(item.name); b && b->set) b->set(1, text);
  const auto [r, c] = w.item_position(item, 1);
  canvas_.put_text(r, c, w.field_text(item, 1), normal);
  canvas_.set_last_area({r, c, item.format.field_width()});
}

void FieldEntry::num_lock(const Item& item, bool on) {
  if (item.options & kNumLock) input_.set_num_lock(on);
}

}  // namespace kestrel::screen
