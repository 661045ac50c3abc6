/*
 * Turns the text of single import fields into stored values: decimals, dates, actions and code
 * page 437 names. The readers share no state; each returns its value, or nothing after writing the
 * reason to *why, which success leaves alone. Numbers pass through in two steps: split_decimal
 * checks and normalizes the text, then the read_decimal template checks the widths and builds the
 * units with digits_value. Names take a short path when they are printable ASCII and are otherwise
 * converted, then checked again for control codes.
 */
#include "exchange/import_values.h"

#include <array>
#include <cstdio>

#include "core/cp437.h"
#include "core/text.h"
#include "domain/transaction_rules.h"

namespace kestrel::exchange {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view blanks_trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
    t.remove_suffix(1);
  return t;
}

// A run of 1 to `most` digits at the start of t, taken off it.
std::optional<int> take_number(std::string_view& t, std::size_t most) {
  std::size_t n = 0;
  int v = 0;
  while (n < t.size() && is_digit(t[n])) {
    // One digit too many refuses the whole run and leaves t untouched, rather than splitting the
    // number; the limit also keeps v small.
    if (++n > most) return std::nullopt;
    v = v * 10 + (t[n - 1] - '0');
  }
  if (n == 0) return std::nullopt;
  t.remove_prefix(n);
  return v;
}

}  // namespace

namespace detail {

std::optional<DecimalText> split_decimal(std::string_view text, std::string* why) {
  std::string_view t = blanks_trimmed(text);
  DecimalText d;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    d.negative = t.front() == '-';
    t.remove_prefix(1);
  }
  const std::size_t point = t.find('.');
  std::string_view integer = t.substr(0, point);
  // Either side of the point may be empty, so "12." and ".5" pass but "." does not. A second point
  // stays in the decimals and fails the digit check.
  std::string_view decimals =
      point == std::string_view::npos ? std::string_view{} : t.substr(point + 1);
  const auto all_digits = [](std::string_view s) {
    for (char c : s) {
      if (!is_digit(c)) return false;
    }
    return true;
  };
  if ((integer.empty() && decimals.empty()) || !all_digits(integer) || !all_digits(decimals)) {
    *why = "not a number (digits with an optional sign and point)";
    return std::nullopt;
  }
  // Zeros that carry no value go before the widths are checked: "0012.500" becomes "12" and "5",
  // which fits a field of two decimals. Both parts are views into the caller's text.
  while (!integer.empty() && integer.front() == '0')
    integer.remove_prefix(1);
  while (!decimals.empty() && decimals.back() == '0')
    decimals.remove_suffix(1);
  d.integer = integer;
  d.decimals = decimals;
  return d;
}

// Does not check for overflow or non-digits: read_decimal limits the length first. No digits give
// 0.
std::int64_t digits_value(std::string_view digits) {
  std::int64_t v = 0;
  for (char c : digits)
    v = v * 10 + (c - '0');
  return v;
}

}  // namespace detail

std::optional<DayNumber> read_date(std::string_view text, DayNumber today, std::string* why) {
  const std::string_view t = blanks_trimmed(text);
  DayNumber d = kNoDate;
  std::string_view rest = t;
  const auto year = take_number(rest, 4);
  // Exactly four digits and a dash choose this form for good: "2024-1" ends as an error and is not
  // tried as the other form.
  if (year && t.size() - rest.size() == 4 && !rest.empty() && rest.front() == '-') {
    // YYYY-MM-DD.
    rest.remove_prefix(1);
    const auto month = take_number(rest, 2);
    const bool dash = month && !rest.empty() && rest.front() == '-';
    if (dash) rest.remove_prefix(1);
    const auto day = dash ? take_number(rest, 2) : std::nullopt;
    if (day && rest.empty()) d = make_date(*year, *month, *day);
  } else {
    d = read_date_text(t, today);
  }
  if (d == kNoDate) {
    *why = "not a date (YYYY-MM-DD or MM/DD/YY, 1801 to 2099)";
    return std::nullopt;
  }
  return d;
}

std::optional<std::string_view> read_action(std::string_view text, std::string* why) {
  static constexpr std::array<std::string_view, 4> kActions = {
      domain::kDeposit, domain::kWithdraw, domain::kInterest, domain::kCapitalGain};
  const std::string given = to_upper(blanks_trimmed(text));
  for (std::string_view a : kActions) {
    // Returns the constant's spelling, not the caller's, so the result does not depend on the
    // lifetime of text.
    if (given == to_upper(a)) return a;
  }
  *why = "not an action (Deposit, Withdraw, Interest or Capital Gain)";
  return std::nullopt;
}

bool printable_ascii(std::string_view text) {
  for (const char c : text) {
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7E).
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string to_cp437(std::string_view utf8) {
  return printable_ascii(utf8) ? std::string(utf8) : utf8_to_cp437(utf8);
}

std::optional<std::string> read_stored_text(std::string_view text, std::string* why) {
  const auto code_point = [](char32_t c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
    return std::string(hex);
  };
  // Printable ASCII is the same bytes in code page 437: the common case needs no lookup.
  if (printable_ascii(text)) return std::string(text);
  char32_t bad = 0;
  std::optional<std::string> stored = utf8_to_cp437_exact(text, &bad);
  if (!stored) {
    if (bad == 0xFFFD) {
      *why = "not UTF-8";
    } else if (bad < 0x20 || bad == 0x7F) {
      *why = "holds a control character (" + code_point(bad) + ")";
    } else {
      *why = "holds " + code_point(bad) +
             ", which the program's character set (code page 437) "
             "does not have";
    }
    return std::nullopt;
  }
  // Characters that code page 437 shows for its control codes (a smiling face for 1) are
  // stored as those codes: not in a name.
  for (const char c : *stored) {
    // Without the cast, a signed char would make codes from 0x80 up negative, and accented letters
    // would be refused as control codes.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      *why = "holds " + code_point(cp437_to_unicode(b)) +
             ", which the program stores as a "
             "control code";
      return std::nullopt;
    }
  }
  return stored;
}

}  // namespace kestrel::exchange
