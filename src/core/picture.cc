/*
 * Lays out numbers and dates in the fixed width of a pattern, and reads numbers back from such
 * text. Both numeric entry points first bring the value to an integer count of the picture's
 * smallest decimal unit, then share one routine that places the characters. Dates are laid out by
 * walking the pattern itself. The layout fields are set when the picture is constructed and are
 * only read here, while the two readers work without any picture.
 */
#include "core/picture.h"

#include <charconv>
#include <limits>

namespace kestrel {

std::string Picture::format(double value) const {
  if (date_) return std::string(width(), ' ');
  if (value != value) value = 0.0;  // NaN: nothing sensible to show
  const auto units = decimal::round_double(value, decimals_);
  // No units means an infinity or more than 18 digits, which is beyond what a pattern can hold.
  if (!units) return std::string(width(), '*');
  return render(*units);
}

std::string Picture::format_units(std::int64_t units, int scale) const {
  if (date_) return std::string(width(), ' ');
  if (scale > decimals_) return render(decimal::rescale(units, scale, decimals_));
  // Scaling up may not leave the 18 digits an int64 holds; such a value overflows any
  // picture anyway.
  const int up = decimals_ - scale;
  // With two decimals and scale 0 the limit is 10^16: that value times 100 would already have 19
  // digits.
  const std::int64_t limit = decimal::pow10(decimal::kMaxDigits - up);
  if (units >= limit || units <= -limit) return std::string(width(), '*');
  return render(units * decimal::pow10(up));
}

std::string Picture::render(std::int64_t units) const {
  const std::size_t w = width();
  // Tested after rounding, so -0.001 with two decimals is blank too, or shows without a minus if
  // zeros are shown.
  if (units == 0 && zero_ == Zero::kBlank) return std::string(w, ' ');
  const bool negative = units < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);

  // Digits of the magnitude, least significant first.
  char digits[24];
  int n = 0;
  for (std::uint64_t m = magnitude; m != 0; m /= 10)
    digits[n++] = static_cast<char>('0' + m % 10);
  const int int_digits = n > decimals_ ? n - decimals_ : 0;
  if (int_digits > int_positions_) return std::string(w, '*');
  // Positions above the top digit read as 0: 5 units with two decimals give "05" after the point.
  const auto digit_at = [&](int k) { return k < n ? digits[k] : '0'; };

  std::string out(w, ' ');
  std::size_t pos = w;
  int k = 0;  // next digit to place
  for (int d = 0; d < decimals_; ++d)
    out[--pos] = digit_at(k++);
  if (decimals_ > 0) out[--pos] = '.';

  const int shown = int_digits > forced_ ? int_digits : forced_;
  int placed = 0;
  // Filling runs from right to left and stops at the last digit due, so a comma is written only
  // when another digit follows on its left: 123 gets none, 1234 gets one.
  for (std::size_t i = int_end_; i > int_begin_ && placed < shown; --i) {
    if (pattern_[i - 1] == ',') {
      out[--pos] = ',';
    } else {
      out[--pos] = digit_at(k++);
      ++placed;
    }
  }
  // Going leftwards, the minus must come before the dollar sign to stand next to the digits, as in
  // "$-12.34".
  if (negative && minus_) out[--pos] = '-';
  if (dollar_) out[--pos] = '$';
  return out;
}

std::string Picture::format_date(DayNumber day) const {
  std::string out(width(), ' ');
  const auto ymd = split_date(day);
  if (!date_ || !ymd) return out;
  const auto put = [&](std::size_t at, int value, int count, bool blank_zero_lead) {
    for (int i = count - 1; i >= 0; --i) {
      out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    if (blank_zero_lead && out[at] == '0') out[at] = ' ';
  };
  for (std::size_t i = 0; i < pattern_.size();) {
    const std::string_view rest = pattern_.substr(i);
    // The longer token must be tried first; otherwise "yyyy" would match "yy" twice and 1992 would
    // show as "9292".
    if (rest.starts_with("yyyy")) {
      put(i, ymd->year, 4, false);
      i += 4;
    } else if (rest.starts_with("yy")) {
      put(i, ymd->year % 100, 2, false);
      i += 2;
    } else if (rest.starts_with("mm")) {
      put(i, ymd->month, 2, true);
      i += 2;
    } else if (rest.starts_with("dd")) {
      put(i, ymd->day, 2, false);
      i += 2;
    } else {
      out[i] = pattern_[i];
      ++i;
    }
  }
  return out;
}

std::int64_t read_units(std::string_view text, int scale) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  std::int64_t units = 0;
  bool negative = false, point = false, overflow = false, round_up = false;
  int decimals = 0;
  bool first_dropped = true;
  const auto add_digit = [&](int d) {
    if (overflow) return;
    // Checked before multiplying, because signed overflow is undefined. Once set, the flag makes
    // later digits have no effect.
    if (units > (kMost - d) / 10) {
      overflow = true;
      return;
    }
    units = units * 10 + d;
  };
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (!point || decimals < scale) {
        add_digit(c - '0');
        if (point) ++decimals;
      } else if (first_dropped) {
        // Later digits must not count, or rounding would happen twice: at scale 2, "2.3449" gives
        // 234 and "2.345" gives 235.
        round_up = c >= '5';  // the first digit dropped decides
        first_dropped = false;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else if (c == '-') {
      negative = true;
    }
  }
  // Missing decimals are filled with zeros, so "12.5" at scale 3 gives 12500; this step can
  // overflow as well.
  for (; decimals < scale; ++decimals)
    add_digit(0);
  if (round_up && !overflow) {
    if (units == kMost) {
      overflow = true;
    } else {
      ++units;
    }
  }
  if (overflow) units = kMost;
  // The sign is applied last, so rounding up the magnitude moves away from zero: "-2.345" at scale
  // 2 gives -235.
  return negative ? -units : units;
}

double read_number(std::string_view text) {
  std::string clean;
  bool negative = false;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      clean += c;
    } else if (c == '.' && !point) {
      clean += c;
      point = true;
    } else if (c == '-') {
      negative = true;
    }
  }
  if (clean.empty() || clean == ".") return 0.0;
  double value = 0.0;
  const auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  // from_chars leaves value unchanged here and uses one error for both extremes, so the text
  // itself must tell them apart.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large when a significant digit stands before the point, else too small.
    const std::size_t first = clean.find_first_not_of('0');
    const bool large = first != std::string::npos && clean[first] != '.';
    value = large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

}  // namespace kestrel
