#include "core/decimal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kestrel::decimal {

std::optional<std::int64_t> round_double(double v, int decimals) {
  if (!std::isfinite(v)) return std::nullopt;
  if (v == 0.0) return 0;
  // Shortest round-trip text, for example "-1.234565e+03".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc{}) return std::nullopt;
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  int n = 0;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9' && n < 24) digits[n++] = *p;
  }
  int exponent = 0;
  if (p < res.ptr && *p == 'e') {
    ++p;
    std::from_chars(*p == '+' ? p + 1 : p, res.ptr, exponent);
  }
  // The value is d0.d1d2... x 10^exponent; k digits lie left of the rounding point.
  const long k = static_cast<long>(exponent) + 1 + decimals;
  if (k > kMaxDigits) return std::nullopt;
  std::int64_t units = 0;
  for (long i = 0; i < k; ++i)
    units = units * 10 + (i < n ? digits[i] - '0' : 0);
  if (k >= 0 && k < n && digits[k] >= '5') ++units;
  if (units >= pow10(kMaxDigits)) return std::nullopt;
  return negative ? -units : units;
}

std::int64_t rescale(std::int64_t units, int from, int to) {
  if (to >= from) return units * pow10(to - from);
  // In unsigned arithmetic so that the most negative int64 has a magnitude too.
  const auto divisor = static_cast<std::uint64_t>(pow10(from - to));
  const std::uint64_t magnitude =
      units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  const auto rounded = static_cast<std::int64_t>(
      magnitude / divisor + (magnitude % divisor >= (divisor + 1) / 2 ? 1 : 0));
  return units < 0 ? -rounded : rounded;
}

void pack(std::int64_t units, int digits, std::uint8_t* out) {
  const int bytes = (digits + 2) / 2;
  std::uint64_t magnitude =
      units < 0 ? static_cast<std::uint64_t>(-units) : static_cast<std::uint64_t>(units);
  // Digits fill the nibbles from the last one backwards; nibble 0 holds the sign.
  for (int nibble = bytes * 2 - 1; nibble >= 1; --nibble) {
    const auto digit = static_cast<std::uint8_t>(magnitude % 10);
    magnitude /= 10;
    std::uint8_t& b = out[nibble / 2];
    if (nibble % 2 == 1) {
      b = digit;
    } else {
      b = static_cast<std::uint8_t>(b | (digit << 4));
    }
  }
  const std::uint8_t sign = units < 0 ? kNegativeNibble : kPositiveNibble;
  out[0] = static_cast<std::uint8_t>((out[0] & 0x0F) | (sign << 4));
}

std::optional<std::int64_t> unpack(const std::uint8_t* in, int digits) {
  const int bytes = (digits + 2) / 2;
  const int sign = in[0] >> 4;
  if (sign != kPositiveNibble && sign != kNegativeNibble) return std::nullopt;
  const int first = in[0] & 0x0F;
  if (first > 9) return std::nullopt;
  // Unsigned: 19 digit nibbles (18 digits and the spare one) can exceed an int64 before
  // the value is refused, never a uint64.
  std::uint64_t sum = static_cast<std::uint64_t>(first);
  for (int i = 1; i < bytes; ++i) {
    const std::uint8_t pair = kDigitPairs[in[i]];
    if (pair == 0xFF) return std::nullopt;
    sum = sum * 100 + pair;
  }
  // Nibbles beyond the declared digits (one, for an even digit count) must be 0.
  if (sum > static_cast<std::uint64_t>(pow10(digits) - 1)) return std::nullopt;
  const auto units = static_cast<std::int64_t>(sum);
  return sign == kNegativeNibble ? -units : units;
}

}  // namespace kestrel::decimal
