#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/decimal.h"
#include "domain/fund_names.h"

// The values of the import's CSV fields as the program stores them: exact numbers within
// their DECIMAL fields, dates, actions, and the abbreviation of a new fund fixed as the
// fund form fixes it. Each reader gives the value, or nothing with the reason in *why.
namespace kestrel::exchange {

// Digits, an optional sign ('-' or '+') and point; no exponent, no thousands separators,
// surrounding blanks ignored. More integer digits than the field holds, or decimals beyond
// its own that are not zeros, make it bad: nothing is ever rounded.
template <int T, int D>
std::optional<Decimal<T, D>> read_decimal(std::string_view text, std::string* why);

// YYYY-MM-DD, or the text as the program's date field reads it (month, day, year; a
// two-digit year is the one of the 100 years from 80 before today's year to 19 after it).
// Years 1801-2099.
std::optional<DayNumber> read_date(std::string_view text, DayNumber today, std::string* why);

// Deposit, Withdraw, Interest or Capital Gain in any case, surrounding blanks ignored:
// the action as stored.
std::optional<std::string_view> read_action(std::string_view text, std::string* why);

// Whether every byte is printable ASCII (space to '~'), which code page 437 holds as the
// same bytes.
bool printable_ascii(std::string_view text);

// UTF-8 text in code page 437, a character it has no code for as '?' (utf8_to_cp437),
// printable ASCII taken as it is.
std::string to_cp437(std::string_view utf8);

// A name or an abbreviation as the program stores it: the UTF-8 text in code page 437,
// every character kept. Nothing, the reason in *why, for text that is not UTF-8, holds a
// character code page 437 has no code for, or a control character (a line break, a tab).
std::optional<std::string> read_stored_text(std::string_view text, std::string* why);

// The abbreviation of a new fund, fixed and checked as the fund form does it.
using domain::fixed_abbreviation;
using domain::registry_name_usable;

// The reading of one decimal text: sign, integer digits and decimal digits.
namespace detail {
struct DecimalText {
  bool negative = false;
  std::string_view integer;   // without leading zeros
  std::string_view decimals;  // without trailing zeros
};
std::optional<DecimalText> split_decimal(std::string_view text, std::string* why);
std::int64_t digits_value(std::string_view digits);
}  // namespace detail

template <int T, int D>
std::optional<Decimal<T, D>> read_decimal(std::string_view text, std::string* why) {
  const auto d = detail::split_decimal(text, why);
  if (!d) return std::nullopt;
  if (d->integer.size() > static_cast<std::size_t>(T - D)) {
    *why = "beyond the field (at most " + std::to_string(T - D) + " digits before the point)";
    return std::nullopt;
  }
  if (d->decimals.size() > static_cast<std::size_t>(D)) {
    *why = D == 0 ? std::string("decimals given where the field holds none")
                  : "more than " + std::to_string(D) + " decimals";
    return std::nullopt;
  }
  std::int64_t units = detail::digits_value(d->integer);
  for (int i = 0; i < D; ++i) {
    const auto k = static_cast<std::size_t>(i);
    units = units * 10 + (k < d->decimals.size() ? d->decimals[k] - '0' : 0);
  }
  return Decimal<T, D>::from_units(d->negative ? -units : units);
}

}  // namespace kestrel::exchange
