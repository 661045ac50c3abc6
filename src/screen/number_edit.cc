/*
 * Edits a number as two digit strings and a sign, which value_text puts back into the picture
 * after each change. Two flags steer this: fresh_ makes the next digit or point start a new value,
 * and changed_ makes shown() switch from the original text to the edited one.
 */
#include "screen/number_edit.h"

namespace kestrel::screen {

using namespace keys;

// start_ is read from original_, since the parameter has been moved from by then; this relies on
// original_ being declared before start_.
NumberEdit::NumberEdit(const Picture& picture, std::string original)
    : pic_(picture),
      original_(std::move(original)),
      start_(read_units(original_, pic_.decimals())) {
  negative_ = start_ < 0;
  const std::string t = pic_.format_units(start_ < 0 ? -start_ : start_, pic_.decimals());
  const auto dot = t.find('.');
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') continue;
    (dot != std::string::npos && i > dot ? dec_digits_ : int_digits_).push_back(t[i]);
  }
  // Padding zeros go, so that Backspace meets a significant digit first: 12.50 is held as "12" and
  // "5".
  while (!dec_digits_.empty() && dec_digits_.back() == '0')
    dec_digits_.pop_back();
  while (!int_digits_.empty() && int_digits_.front() == '0')
    int_digits_.erase(0, 1);
  in_decimals_ = !dec_digits_.empty();
}

std::string NumberEdit::value_text() const {
  std::string t = (negative_ ? "-" : "") + (int_digits_.empty() ? std::string("0") : int_digits_);
  if (!dec_digits_.empty()) t += "." + dec_digits_;
  return pic_.format_units(read_units(t, pic_.decimals()), pic_.decimals());
}

// Setting changed_ matters because enter_number completes the field with shown() right after a
// sign key.
void NumberEdit::sign(bool minus) {
  negative_ = minus && pic_.shows_sign();
  changed_ = true;
}

void NumberEdit::reset() {
  changed_ = false;
  fresh_ = true;
  negative_ = start_ < 0;
}

// in_decimals_ is left to type(), as a digit and a point continue in different parts.
void NumberEdit::start_typing() {
  int_digits_.clear(), dec_digits_.clear();
  fresh_ = false, negative_ = false;
}

bool NumberEdit::type(Key key) {
  if (key >= '0' && key <= '9') {
    if (fresh_) {
      start_typing();
      in_decimals_ = false;
    }
    changed_ = true;
    std::string& target = in_decimals_ ? dec_digits_ : int_digits_;
    const int limit = in_decimals_ ? pic_.decimals() : pic_.integer_digits();
    if (static_cast<int>(target.size()) >= limit) return false;
    // The zero is accepted without being stored, so 0, 0, 7 leaves "7" and uses one place of the
    // limit.
    if (!in_decimals_ && target.empty() && key == '0') return true;  // no leading zeros
    target.push_back(static_cast<char>(key));
    return true;
  }
  if (key == '.') {
    if (fresh_) start_typing();
    changed_ = true;
    if (pic_.decimals() == 0) return false;
    in_decimals_ = true;
    return true;
  }
  if (key == kBackspace) {
    // Clearing fresh_ makes later digits extend the value instead of replacing it.
    fresh_ = false;
    changed_ = true;
    if (in_decimals_ && !dec_digits_.empty()) {
      dec_digits_.pop_back();
    } else if (in_decimals_) {
      // Stepping back over the point takes a press of its own: from 12.5, three presses leave 12,
      // 12 and 1.
      in_decimals_ = false;
    } else if (!int_digits_.empty()) {
      int_digits_.pop_back();
    }
    return true;
  }
  return false;
}

}  // namespace kestrel::screen
