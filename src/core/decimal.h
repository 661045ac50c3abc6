#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>

// DECIMAL(t,d): signed fixed point with t digits, d of them decimals, held exactly as an
// integer count of 10^-d units. Its range is +-(10^(t-d) - 10^-d). Sums and differences
// are exact; products are exact on the integer units and rounded once. Values read from
// a double (from_double) are rounded halves away from zero as the decimal text of the
// double reads (so 1234.565 becomes 1234.57 although the double lies a little below it).
namespace kestrel {

namespace decimal {

inline constexpr int kMaxDigits = 18;

[[nodiscard]] constexpr std::int64_t pow10(int n) {
  std::int64_t p = 1;
  for (int i = 0; i < n; ++i)
    p *= 10;
  return p;
}

// v * 10^decimals rounded half away from zero, reading v by its shortest decimal text.
// Nothing for NaN, an infinity, or a result of more than 18 digits.
[[nodiscard]] std::optional<std::int64_t> round_double(double v, int decimals);

// units given in 10^-from rescaled to 10^-to, halves away from zero. Scaling up, the
// result must fit in an int64.
[[nodiscard]] std::int64_t rescale(std::int64_t units, int from, int to);

// Packed decimal of (digits + 2) / 2 bytes: the high nibble of the first byte is the
// sign (0x0 positive, 0xD negative), then the digits, most significant first, filling
// the remaining nibbles. This is the on-disk form of every DECIMAL field: never change it.
inline constexpr std::uint8_t kPositiveNibble = 0x0;
inline constexpr std::uint8_t kNegativeNibble = 0xD;
// units must lie within +-(10^digits - 1).
void pack(std::int64_t units, int digits, std::uint8_t* out);
// Nothing when a nibble is not a digit, the sign nibble is unknown, or the value needs
// more than `digits` digits.
[[nodiscard]] std::optional<std::int64_t> unpack(const std::uint8_t* in, int digits);

// The value 0-99 of a byte holding two digit nibbles, or 0xFF when one is not a digit.
inline constexpr auto kDigitPairs = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const int hi = b >> 4, lo = b & 0x0F;
    t[static_cast<std::size_t>(b)] =
        hi > 9 || lo > 9 ? 0xFF : static_cast<std::uint8_t>(hi * 10 + lo);
  }
  return t;
}();

// The first byte of a packed decimal: its digit, 0x10 when the sign nibble says negative,
// or 0xFF when the sign nibble is unknown or the digit is not one.
inline constexpr auto kLeadBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const int sign = b >> 4, digit = b & 0x0F;
    t[static_cast<std::size_t>(b)] =
        (sign != kPositiveNibble && sign != kNegativeNibble) || digit > 9
            ? 0xFF
            : static_cast<std::uint8_t>(digit | (sign == kNegativeNibble ? 0x10 : 0));
  }
  return t;
}();

// unpack() for a digit count known when compiling: the same result, unrolled.
template <int Digits>
[[nodiscard]] inline std::optional<std::int64_t> unpack_fixed(const std::uint8_t* in) {
  constexpr int kBytes = (Digits + 2) / 2;
  // Every byte through its table: a byte that is not digits (or an unknown sign) gives
  // 0xFF, the only value with its top bit set, so one test of all of them ORed together
  // finds it. Each byte times its own power of 100, summed: the products do not wait on
  // each other. (Unsigned, so that a refused byte cannot overflow the sum.)
  const std::uint8_t lead = kLeadBytes[in[0]];
  std::uint8_t seen = lead;
  auto sum = std::uint64_t{static_cast<std::uint8_t>(lead & 0x0F)} *
             static_cast<std::uint64_t>(pow10(2 * (kBytes - 1)));
  for (int i = 1; i < kBytes; ++i) {
    const std::uint8_t pair = kDigitPairs[in[i]];
    seen |= pair;
    sum += std::uint64_t{pair} * static_cast<std::uint64_t>(pow10(2 * (kBytes - 1 - i)));
  }
  if ((seen & 0x80) != 0) return std::nullopt;
  // An even digit count leaves a spare nibble first, which must be 0.
  if constexpr (2 * kBytes - 1 > Digits) {
    if (sum > static_cast<std::uint64_t>(pow10(Digits) - 1)) return std::nullopt;
  }
  const auto units = static_cast<std::int64_t>(sum);
  return (lead & 0x10) != 0 ? -units : units;
}

}  // namespace decimal

template <int T, int D>
class Decimal {
  static_assert(T > 0 && T <= decimal::kMaxDigits && D >= 0 && D <= T);

 public:
  static constexpr int kDigits = T;
  static constexpr int kDecimals = D;
  static constexpr std::int64_t kMaxUnits = decimal::pow10(T) - 1;
  static constexpr std::size_t kPackedSize = (T + 2) / 2;

  constexpr Decimal() = default;

  // Values beyond the range are clipped to its nearest end.
  [[nodiscard]] static constexpr Decimal from_units(std::int64_t units) {
    Decimal d;
    d.units_ = units > kMaxUnits ? kMaxUnits : (units < -kMaxUnits ? -kMaxUnits : units);
    return d;
  }
  // Rounded to D decimals (halves away from zero), clipped to the range; NaN gives 0.
  [[nodiscard]] static Decimal from_double(double v) {
    if (v != v) return Decimal{};
    const auto units = decimal::round_double(v, D);
    if (!units) return from_units(v > 0 ? kMaxUnits : -kMaxUnits);
    return from_units(*units);
  }
  // The value of another DECIMAL type, rounded to D decimals and clipped.
  template <int T2, int D2>
  [[nodiscard]] static Decimal from(Decimal<T2, D2> other) {
    return from_units(decimal::rescale(other.units(), D2, D));
  }
  // a x b computed exactly on the integer units, rounded once to D decimals (halves away
  // from zero) and clipped: 4.35 x 0.100 is 0.44, where a double gives 0.43.
  template <int T1, int D1, int T2, int D2>
  [[nodiscard]] static Decimal product(Decimal<T1, D1> a, Decimal<T2, D2> b) {
    __extension__ using Wide = __int128;
    Wide p = static_cast<Wide>(a.units()) * b.units();
    constexpr int kFrom = D1 + D2;
    if constexpr (kFrom > D) {
      const Wide div = decimal::pow10(kFrom - D);
      const Wide q = p / div, r = p % div;
      p = q + (2 * (r < 0 ? -r : r) >= div ? (p < 0 ? -1 : 1) : 0);
    } else {
      p *= decimal::pow10(D - kFrom);
    }
    if (p > kMaxUnits) return from_units(kMaxUnits);
    if (p < -kMaxUnits) return from_units(-kMaxUnits);
    return from_units(static_cast<std::int64_t>(p));
  }
  // a / b computed exactly on the integer units, rounded once to D decimals (halves away
  // from zero) and clipped; division by zero gives 0. 1000.00 / 12.34 is 81.037, and
  // 15182.80 / 6.40 = 2372.3125 is 2372.313, where a double gives 2372.312.
  template <int T1, int D1, int T2, int D2>
  [[nodiscard]] static Decimal quotient(Decimal<T1, D1> a, Decimal<T2, D2> b) {
    if (b.is_zero()) return {};
    __extension__ using Wide = __int128;
    // (a.units / 10^D1) / (b.units / 10^D2) x 10^D = a.units x 10^(D + D2 - D1) / b.units.
    constexpr int kScale = D + D2 - D1;
    Wide num = a.units(), den = b.units();
    if constexpr (kScale < 0) den *= decimal::pow10(-kScale);
    const bool negative = (num < 0) != (den < 0);
    if (num < 0) num = -num;
    if (den < 0) den = -den;
    // Long division, one decimal digit at a time for the scale, so that no intermediate
    // exceeds 10 x den; a quotient already beyond the range is clipped anyway.
    Wide q = num / den, r = num % den;
    for (int i = 0; i < kScale && q <= kMaxUnits; ++i) {
      r *= 10;
      q = q * 10 + r / den;
      r %= den;
    }
    if (q <= kMaxUnits && 2 * r >= den) ++q;
    if (q > kMaxUnits) q = kMaxUnits;
    const auto units = static_cast<std::int64_t>(q);
    return from_units(negative ? -units : units);
  }
  // True when v, rounded to D decimals, lies within the range.
  [[nodiscard]] static bool fits(double v) {
    const auto units = decimal::round_double(v, D);
    return units && *units <= kMaxUnits && *units >= -kMaxUnits;
  }

  [[nodiscard]] constexpr std::int64_t units() const { return units_; }
  [[nodiscard]] double to_double() const {
    return static_cast<double>(units_) / static_cast<double>(decimal::pow10(D));
  }
  [[nodiscard]] constexpr bool is_zero() const { return units_ == 0; }

  // Exact, clipped to the range.
  friend constexpr Decimal operator+(Decimal a, Decimal b) {
    return from_units(a.units_ + b.units_);
  }
  friend constexpr Decimal operator-(Decimal a, Decimal b) {
    return from_units(a.units_ - b.units_);
  }
  friend constexpr Decimal operator-(Decimal a) { return from_units(-a.units_); }
  Decimal& operator+=(Decimal b) { return *this = *this + b; }
  Decimal& operator-=(Decimal b) { return *this = *this - b; }
  friend constexpr auto operator<=>(Decimal, Decimal) = default;

  void pack(std::uint8_t* out) const { decimal::pack(units_, T, out); }
  [[nodiscard]] static std::optional<Decimal> unpack(const std::uint8_t* in) {
    const auto units = decimal::unpack_fixed<T>(in);
    if (!units) return std::nullopt;
    return from_units(*units);
  }

 private:
  std::int64_t units_ = 0;
};

}  // namespace kestrel
