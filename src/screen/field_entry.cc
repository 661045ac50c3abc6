// Field entry: how the user moves through the fields of the newest window and edits them.
#include <algorithm>

#include "screen/screen_service.h"

namespace kestrel::screen {

using namespace keys;

int ScreenService::last_field() const {
  return windows_.empty() ? 0 : win().last_field_;
}
Key ScreenService::last_key() const {
  return windows_.empty() ? kNone : win().last_key_;
}
int ScreenService::last_choice() const {
  return windows_.empty() ? 0 : win().last_choice_;
}
int ScreenService::current_field() const {
  return windows_.empty() ? 0 : win().selected_;
}

void ScreenService::select_field(int field) {
  Window& w = win();
  const int n = static_cast<int>(w.fields_.size());
  field = std::clamp(field, 1, std::max(n, 1));
  // Selecting the field that has just completed ends an edit-all pass.
  if (w.edit_all_ && field == w.last_field_) w.edit_all_ = false;
  w.selected_ = field;
  std::fill(w.entered_.begin(), w.entered_.end(), false);
}

void ScreenService::edit_all() {
  win().edit_all_ = true;
}

void ScreenService::end_edit_all() {
  win().edit_all_ = false;
}

void ScreenService::take_all_fields() {
  store_fields();
  select_field(last_field());
  edit_all();
}

ScreenService::Step ScreenService::form_step() {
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

void ScreenService::arm_key(Key first, Key last) {
  Window& w = win();
  if (w.armed_.size() < 16) w.armed_.emplace_back(first, last);
}

void ScreenService::clear_armed_keys() {
  win().armed_.clear();
}

bool ScreenService::armed(const Window& w, Key key) const {
  return std::any_of(w.armed_.begin(), w.armed_.end(),
                     [key](const auto& r) { return key >= r.first && key <= r.second; });
}

void ScreenService::store_fields(int first, int last) {
  Window& w = win();
  const int n = static_cast<int>(w.fields_.size());
  if (first == 0 && last == 0) first = 1, last = n;
  if (last == 0) last = first;
  for (int f = std::max(first, 1); f <= std::min(last, n); ++f) {
    const Window::Field& field = w.fields_[static_cast<std::size_t>(f - 1)];
    const Item& item = w.def().items[field.item];
    if (item.kind != ItemKind::kEntry) continue;
    const auto [r, c] = item_position(w, item, 1);
    std::string shown;
    for (int i = 0; i < item.format.field_width(); ++i) {
      shown.push_back(on_screen(r, c + i) ? static_cast<char>(at(r, c + i).ch) : ' ');
    }
    if (Binding* b = binding(w, item); b && b->set) b->set(1, shown);
  }
}

bool ScreenService::field_empty(Window& w, const Item& item) {
  const std::string t = field_text(w, item, 1);
  if (item.format.kind == Format::Kind::kText) return trim(t).empty();
  if (item.format.kind == Format::Kind::kDate) return date_text_empty(w, item, t);
  return read_units(t, item.format.picture ? item.format.picture->decimals() : 0) == 0;
}

bool ScreenService::date_text_empty(Window& w, const Item& item, const std::string& text) {
  // The stored date's own text is that date (the format shows every valid date, and
  // blanks for none); other text is read as the binding will read it.
  if (text == field_text(w, item, 1)) return trim(text).empty();
  return read_date_text(text, clock_.today()) == kNoDate;
}

void ScreenService::run_fields() {
  Window& w = win();
  const int n = static_cast<int>(w.fields_.size());
  if (n == 0) return;
  int f = std::clamp(w.selected_, 1, n);
  for (;;) {
    Key key = kNone;
    Move move = Move::kForward;
    const Item& item = w.def().items[w.fields_[static_cast<std::size_t>(f - 1)].item];
    if (w.edit_all_ && item.kind == ItemKind::kEntry && (item.options & kRequired) &&
        field_empty(w, item)) {
      w.edit_all_ = false;  // the pass stops at an empty required field
    }
    if (w.edit_all_) {
      // Completed as if Enter had been pressed, without reading a key.
      if (item.kind == ItemKind::kEntry) {
        complete_entry(w, item, w.fields_[static_cast<std::size_t>(f - 1)].normal,
                       field_text(w, item, 1));
      } else if (item.kind == ItemKind::kMenu) {
        // As Enter on the highlighted item: the item stands in the variable.
        const std::size_t idx = w.fields_[static_cast<std::size_t>(f - 1)].item;
        const int choice = highlighted_choice(w, idx);
        w.last_choice_ = choice + 1;
        if (Binding* b = binding(w, item); b && b->set && !item.choices.empty())
          b->set(1, item.choices[static_cast<std::size_t>(choice)].text);
      }
      if (f == n) w.edit_all_ = false;  // the pass ends with the last field
    } else {
      move = enter_field(w, f, &key);
    }
    if (move == Move::kForward) {
      w.entered_[static_cast<std::size_t>(f)] = true;
      w.last_field_ = f;
      w.last_key_ = key;
      w.selected_ = f < n ? f + 1 : f;
      return;
    }
    // Backwards: the nearest earlier field entered since the last select_field.
    int g = f - 1;
    while (g >= 1) {
      const Item& gi = w.def().items[w.fields_[static_cast<std::size_t>(g - 1)].item];
      if (w.entered_[static_cast<std::size_t>(g)] && gi.kind != ItemKind::kControl) break;
      --g;
    }
    if (g >= 1) {
      f = g;
      continue;
    }
    // None: field 1, a control field, completes at once with the key pressed.
    w.last_field_ = 1;
    w.last_key_ = key;
    w.selected_ = n > 1 ? 2 : 1;
    w.entered_[1] = true;
    return;
  }
}

ScreenService::Move ScreenService::enter_field(Window& w, int field, Key* key) {
  const Window::Field& f = w.fields_[static_cast<std::size_t>(field - 1)];
  const Item& item = w.def().items[f.item];
  switch (item.kind) {
    case ItemKind::kControl:
      *key = w.last_key_;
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

// ---- entry fields ------------------------------------------------------------------------

void ScreenService::complete_entry(Window& w, const Item& item, std::uint8_t normal,
                                   std::string text) {
  if (item.options & kUpper) text = to_upper(text);
  if (item.options & kLeftJustify) {
    const std::string_view t = trim_left(text);
    text = clip_pad(t, text.size());
  }
  if (Binding* b = binding(w, item); b && b->set) b->set(1, text);
  const auto [r, c] = item_position(w, item, 1);
  put_text(r, c, field_text(w, item, 1), normal);
  last_area_ = {r, c, item.format.field_width()};
}

ScreenService::Move ScreenService::enter_text(Window& w, const Item& item, std::uint8_t normal,
                                              Key* key) {
  const auto [row, col] = item_position(w, item, 1);
  const auto width = static_cast<std::size_t>(std::max(item.format.field_width(), 1));
  const std::string original = field_text(w, item, 1);
  std::string text = original;
  std::size_t pos = 0;
  const std::uint8_t hi = highlight(normal);
  last_area_ = {row, col, static_cast<int>(width)};
  if (item.options & kNumLock) keyboard_.set_num_lock(true);
  for (;;) {
    put_text(row, col, text, hi);
    set_cursor(row, col + static_cast<int>(std::min(pos, width - 1)));
    const Key k = wait_key();
    *key = k;
    const auto finish = [&] {
      hide_cursor();
      if (item.options & kNumLock) keyboard_.set_num_lock(false);
    };
    // Tab from the last tab stop of the field leaves it forwards, like Enter.
    const bool tab_out = k == kTab && (pos / 8 + 1) * 8 >= width;
    if (k == kEnter || k == kDown || tab_out || armed(w, k)) {
      std::string stored = text;
      if (item.options & kUpper) stored = to_upper(stored);
      const bool date = item.format.kind == Format::Kind::kDate;
      const bool empty = date ? date_text_empty(w, item, stored) : trim(stored).empty();
      if ((item.options & kRequired) && empty && !armed(w, k)) {
        // A required field is entered again; nothing is reported. A text that is no date
        // is the value 0, which a date field shows as blanks.
        if (date) text.assign(width, ' '), pos = 0;
        continue;
      }
      finish();
      complete_entry(w, item, normal, stored);
      return Move::kForward;
    }
    if (k == kUp || (k == kEsc && text == original)) {
      finish();
      put_text(row, col, original, normal);
      return Move::kBackward;
    }
    if (k == kEsc) {
      text = original;
      pos = 0;
      continue;
    }
    if (is_character(k)) {
      char ch = static_cast<char>(k);
      if (item.options & kUpper) ch = to_upper(ch);
      if (pos >= width) {
        beep();
      } else if (insert_mode_) {
        if (text.back() != ' ') {
          beep();  // would push a character off the end
        } else {
          text.insert(pos, 1, ch);
          text.pop_back();
          ++pos;
        }
      } else {
        text[pos++] = ch;
      }
      continue;
    }
    const auto last_text = [&] {
      const auto e = text.find_last_not_of(' ');
      return e == std::string::npos ? 0 : std::min(e + 1, width - 1);
    };
    switch (k) {
      case kIns:
        insert_mode_ = !insert_mode_;
        break;
      case kLeft:
        if (pos > 0) --pos;
        break;
      case kRight:
        if (pos + 1 < width) ++pos;
        break;
      case kHome:
        pos = 0;
        break;
      case kEnd:
        pos = last_text();
        break;
      case kCtrlRight: {
        std::size_t p = pos;
        while (p < width && text[p] != ' ')
          ++p;
        while (p < width && text[p] == ' ')
          ++p;
        pos = p < width ? p : last_text();
        break;
      }
      case kCtrlLeft: {
        std::size_t p = pos;
        while (p > 0 && text[p - 1] == ' ')
          --p;
        while (p > 0 && text[p - 1] != ' ')
          --p;
        pos = p;
        break;
      }
      case kTab:
        pos = std::min((pos / 8 + 1) * 8, width - 1);
        break;
      case kShiftTab:
        pos = pos == 0 ? 0 : (pos - 1) / 8 * 8;
        break;
      case kBackspace:
        if (pos > 0) {
          text.erase(--pos, 1);
          text.push_back(' ');
        }
        break;
      case kDel:
        text.erase(pos, 1);
        text.push_back(' ');
        break;
      case kCtrlEnd:
        std::fill(text.begin() + static_cast<long>(pos), text.end(), ' ');
        break;
      case kCtrlHome:
        std::fill(text.begin(), text.end(), ' ');
        pos = 0;
        break;
      default:
        beep();
        break;
    }
  }
}

ScreenService::Move ScreenService::enter_number(Window& w, const Item& item, std::uint8_t normal,
                                                Key* key) {
  const auto [row, col] = item_position(w, item, 1);
  const Picture& pic = *item.format.picture;
  const std::string original = field_text(w, item, 1);
  const std::int64_t start = read_units(original, pic.decimals());
  // The value being typed: integer digits, decimal digits, sign.
  std::string int_digits, dec_digits;
  bool in_decimals = false, negative = start < 0, fresh = true, changed = false;
  {
    const std::string t = pic.format_units(start < 0 ? -start : start, pic.decimals());
    const auto dot = t.find('.');
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') continue;
      (dot != std::string::npos && i > dot ? dec_digits : int_digits).push_back(t[i]);
    }
    while (!dec_digits.empty() && dec_digits.back() == '0')
      dec_digits.pop_back();
    while (!int_digits.empty() && int_digits.front() == '0')
      int_digits.erase(0, 1);
    in_decimals = !dec_digits.empty();
  }
  const auto value_text = [&] {
    std::string t = (negative ? "-" : "") + (int_digits.empty() ? std::string("0") : int_digits);
    if (!dec_digits.empty()) t += "." + dec_digits;
    return pic.format_units(read_units(t, pic.decimals()), pic.decimals());
  };
  const std::uint8_t hi = highlight(normal);
  last_area_ = {row, col, static_cast<int>(pic.width())};
  if (item.options & kNumLock) keyboard_.set_num_lock(true);
  const auto finish = [&] {
    hide_cursor();
    if (item.options & kNumLock) keyboard_.set_num_lock(false);
  };
  for (;;) {
    const std::string shown = changed ? value_text() : original;
    put_text(row, col, shown, hi);
    set_cursor(row, col + static_cast<int>(pic.width()) - 1);
    const Key k = wait_key();
    *key = k;
    const bool sign_key = k == '-' || k == kGreyMinus || k == '+' || k == kGreyPlus;
    if (sign_key) {
      negative = (k == '-' || k == kGreyMinus) && pic.shows_sign();
      changed = true;
    }
    if (k == kEnter || k == kDown || sign_key || armed(w, k)) {
      const std::string text = changed ? value_text() : original;
      if ((item.options & kRequired) && read_units(text, pic.decimals()) == 0 && !armed(w, k)) {
        continue;  // a required field is entered again; nothing is reported
      }
      finish();
      complete_entry(w, item, normal, text);
      return Move::kForward;
    }
    if (k == kUp || (k == kEsc && !changed)) {
      finish();
      put_text(row, col, original, normal);
      return Move::kBackward;
    }
    if (k == kEsc) {
      changed = false;
      fresh = true;
      negative = start < 0;
      continue;
    }
    if (k >= '0' && k <= '9') {
      if (fresh) {
        int_digits.clear(), dec_digits.clear();
        in_decimals = false, fresh = false, negative = false;
      }
      std::string& target = in_decimals ? dec_digits : int_digits;
      const int limit = in_decimals ? pic.decimals() : pic.integer_digits();
      if (static_cast<int>(target.size()) >= limit ||
          (!in_decimals && target.empty() && k == '0')) {
        if (static_cast<int>(target.size()) >= limit) beep();
        changed = true;
        continue;
      }
      target.push_back(static_cast<char>(k));
      changed = true;
      continue;
    }
    if (k == '.') {
      if (fresh) {
        int_digits.clear(), dec_digits.clear();
        fresh = false, negative = false;
      }
      if (pic.decimals() == 0) {
        beep();
      } else {
        in_decimals = true;
      }
      changed = true;
      continue;
    }
    if (k == kBackspace) {
      fresh = false;
      changed = true;
      if (in_decimals && !dec_digits.empty()) {
        dec_digits.pop_back();
      } else if (in_decimals) {
        in_decimals = false;
      } else if (!int_digits.empty()) {
        int_digits.pop_back();
      }
      continue;
    }
    beep();
  }
}

}  // namespace kestrel::screen
