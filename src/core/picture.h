#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/decimal.h"

// The one picture engine behind every numeric and date layout of the screens and the
// reports. A numeric pattern is written at its full width:
//   9  a digit position; leading zeros are not shown, but the units digit always is
//   0  a digit position that is always shown
//   ,  a thousands separator, shown only where a digit is shown on its left
//   .  the decimal point
//   $  a floating dollar sign, and - a floating minus sign, both at the front of the
//      pattern: they stand immediately left of the first digit shown, the minus nearer
//      to the digits and only for negative values. Without '-' the magnitude is shown.
// The value is rounded to the pattern's decimals (halves away from zero) and right
// aligned; a value that rounds to zero is blank unless the picture shows zeros; a value
// with more integer digits than the pattern holds fills the width with '*'.
// A date pattern uses mm (month, leading zero shown as a blank), dd (day), yy or yyyy
// (year) and literal separators; an invalid date or 0 is blank.
namespace kestrel {

class Picture {
 public:
  enum class Zero { kBlank, kShown };

  // Patterns are constants of the program; a malformed one is rejected at compile time
  // when the picture is constexpr, otherwise with std::invalid_argument.
  constexpr explicit Picture(std::string_view pattern, Zero zero = Zero::kBlank)
      : pattern_(pattern), zero_(zero) {
    parse();
  }

  [[nodiscard]] constexpr std::size_t width() const { return pattern_.size(); }
  [[nodiscard]] constexpr std::string_view pattern() const { return pattern_; }
  [[nodiscard]] constexpr bool is_date() const { return date_; }
  [[nodiscard]] constexpr int decimals() const { return decimals_; }
  [[nodiscard]] constexpr int integer_digits() const { return int_positions_; }
  [[nodiscard]] constexpr bool shows_sign() const { return minus_; }

  // A value in double, read by its shortest decimal text before rounding.
  [[nodiscard]] std::string format(double value) const;
  // An exact value of `units` x 10^-scale.
  [[nodiscard]] std::string format_units(std::int64_t units, int scale) const;
  template <int T, int D>
  [[nodiscard]] std::string format(Decimal<T, D> value) const {
    return format_units(value.units(), D);
  }
  [[nodiscard]] std::string format_date(DayNumber day) const;
  // Whether the value shows in the picture, rather than as the '*' of an overflow.
  template <int T, int D>
  [[nodiscard]] bool shows(Decimal<T, D> value) const {
    return format(value).front() != '*';
  }

 private:
  constexpr void parse();
  [[nodiscard]] std::string render(std::int64_t units) const;

  std::string_view pattern_;
  Zero zero_;
  bool date_ = false;
  bool dollar_ = false;
  bool minus_ = false;
  std::size_t int_begin_ = 0;  // first character of the integer section
  std::size_t int_end_ = 0;    // one past it: the '.' or the end
  int int_positions_ = 0;
  int forced_ = 0;  // integer positions always shown, counted from the units digit
  int decimals_ = 0;
};

// Reads a formatted text back as a number: the digits, the decimal point and a '-' sign
// count; '$', ',', blanks and every other character are ignored. No digits give 0; a
// second decimal point is ignored. Too large a number gives an infinity, which a
// Decimal clips to its range.
[[nodiscard]] double read_number(std::string_view text);

// The same reading, exact: the number as units of 10^-scale, the digits beyond `scale`
// decimals rounding it once, halves away from zero. Too large a number gives the largest
// units an int64 holds (of its sign), which a Decimal clips to its range.
[[nodiscard]] std::int64_t read_units(std::string_view text, int scale);

constexpr void Picture::parse() {
  bool has_digit = false;
  for (char c : pattern_) {
    if (c == 'm' || c == 'd' || c == 'y') date_ = true;
    if (c == '9' || c == '0') has_digit = true;
  }
  if (date_) {
    if (has_digit) throw std::invalid_argument("picture mixes date and digits");
    return;
  }
  std::size_t i = 0;
  while (i < pattern_.size() && (pattern_[i] == '$' || pattern_[i] == '-')) {
    (pattern_[i] == '$' ? dollar_ : minus_) = true;
    ++i;
  }
  int_begin_ = i;
  int leftmost_zero = -1;  // position count from the left of the first '0'
  for (; i < pattern_.size() && pattern_[i] != '.'; ++i) {
    const char c = pattern_[i];
    if (c == '9' || c == '0') {
      if (c == '0' && leftmost_zero < 0) leftmost_zero = int_positions_;
      ++int_positions_;
    } else if (c != ',') {
      throw std::invalid_argument("bad character in numeric picture");
    }
  }
  int_end_ = i;
  if (i < pattern_.size()) {
    for (++i; i < pattern_.size(); ++i) {
      if (pattern_[i] != '9' && pattern_[i] != '0') {
        throw std::invalid_argument("bad character in the decimals of a picture");
      }
      ++decimals_;
    }
  }
  if (int_positions_ + decimals_ == 0) throw std::invalid_argument("picture without digits");
  forced_ = leftmost_zero < 0 ? 1 : int_positions_ - leftmost_zero;
  if (int_positions_ == 0) forced_ = 0;
  if (int_positions_ + decimals_ > decimal::kMaxDigits) {
    throw std::invalid_argument("picture holds too many digits");
  }
}

}  // namespace kestrel
