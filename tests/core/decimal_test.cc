#include "core/decimal.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kestrel {
namespace {

struct RoundCase {
  double value;
  int decimals;
  std::int64_t units;
};

TEST(Decimal, RoundsHalvesAwayFromZeroAsTheDecimalTextReads) {
  const RoundCase cases[] = {
      {1234.565, 2, 123457},  // the double is 1234.56499...; its text is 1234.565
      {-1234.565, 2, -123457}, {2.675, 2, 268},
      {1.005, 2, 101},         {0.004, 2, 0},
      {0.005, 2, 1},           {-0.005, 2, -1},
      {-0.004, 2, 0},          {0.5, 0, 1},
      {123.4, 0, 123},         {9.9999, 3, 10000},
      {1e-300, 2, 0},          {0.0, 3, 0},
      {12.0, 3, 12000},        {99999999999.99, 2, 9999999999999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal::round_double(c.value, c.decimals), c.units)
        << c.value << " to " << c.decimals;
  }
  EXPECT_FALSE(decimal::round_double(1e300, 2).has_value());
  EXPECT_FALSE(decimal::round_double(std::numeric_limits<double>::infinity(), 2).has_value());
  EXPECT_FALSE(decimal::round_double(std::nan(""), 2).has_value());
}

TEST(Decimal, RescalesExactlyWithHalvesAwayFromZero) {
  EXPECT_EQ(decimal::rescale(12345, 3, 2), 1235);
  EXPECT_EQ(decimal::rescale(-12345, 3, 2), -1235);
  EXPECT_EQ(decimal::rescale(12344, 3, 2), 1234);
  EXPECT_EQ(decimal::rescale(5, 2, 3), 50);
  EXPECT_EQ(decimal::rescale(7, 2, 2), 7);
}

using Nav = Decimal<7, 2>;
using Shares = Decimal<13, 3>;
using Amount = Decimal<11, 2>;
using TxShares = Decimal<9, 3>;

TEST(Decimal, RangesAndPackedSizesOfTheFieldTypes) {
  EXPECT_EQ(Nav::kPackedSize, 4u);
  EXPECT_EQ(Shares::kPackedSize, 7u);
  EXPECT_EQ(Amount::kPackedSize, 6u);
  EXPECT_EQ(TxShares::kPackedSize, 5u);
  EXPECT_EQ(Nav::from_double(99999.99).units(), 9999999);
  EXPECT_EQ(Nav::from_double(100000.0).units(), 9999999);  // clipped
  EXPECT_EQ(Nav::from_double(-1e20).units(), -9999999);
  EXPECT_EQ(Nav::from_double(std::numeric_limits<double>::infinity()).units(), 9999999);
  EXPECT_EQ(Nav::from_double(std::nan("")).units(), 0);
  EXPECT_TRUE(Nav::fits(99999.99));
  EXPECT_FALSE(Nav::fits(99999.995));  // rounds to 100000.00
  EXPECT_FALSE(Nav::fits(std::nan("")));
  EXPECT_EQ(Shares::from_double(1234.5675).units(), 1234568);
}

TEST(Decimal, SumsAreExactAndClipped) {
  const Amount a = Amount::from_double(0.1);
  Amount sum;
  for (int i = 0; i < 10; ++i)
    sum += a;
  EXPECT_EQ(sum, Amount::from_double(1.0));
  EXPECT_EQ((Nav::from_double(99999.99) + Nav::from_double(1.0)).units(), Nav::kMaxUnits);
  EXPECT_EQ((-Nav::from_double(5.5)).units(), -550);
  EXPECT_LT(Nav::from_double(-1.0), Nav{});
  EXPECT_EQ(Nav::from(Shares::from_double(12.345)).units(), 1235);
}

// Quotients of the units, rounded once: the shares of an amount at a NAV, the NAV of an
// amount for shares. `double_differs` marks a case that the quotient of the doubles,
// rounded as its decimal text reads, gets wrong by one unit.
TEST(Decimal, QuotientsAreExactAndRoundedOnce) {
  struct Case {
    std::int64_t a, b, units;
    bool double_differs;
  };
  const Case shares[] = {
      {100000, 1234, 81037, false},          // 1000.00 / 12.34 = 81.0372...
      {1518280, 640, 2372313, true},         // 15182.80 / 6.40 = 2372.3125
      {-1518280, 640, -2372313, true},       // halves away from zero on both sides
      {9043754, 4960, 1823338, true},        // 90437.54 / 49.60 = 1823.3375
      {-50000, 1000, -50000, false},         // -500.00 / 10.00
      {200, 300, 667, false},                // 2 / 3
      {-200, -300, 667, false},              // signs cancel
      {100, 0, 0, false},                    // division by zero
      {0, 1234, 0, false},                   //
      {99999999999, 1, 999999999, false},    // clipped to 999999.999
      {-99999999999, 1, -999999999, false},  //
  };
  for (const Case& c : shares) {
    const Amount a = Amount::from_units(c.a);
    const Nav b = Nav::from_units(c.b);
    EXPECT_EQ(TxShares::quotient(a, b).units(), c.units) << c.a << " / " << c.b;
    if (c.b != 0) {
      const bool differs = TxShares::from_double(a.to_double() / b.to_double()).units() != c.units;
      EXPECT_EQ(differs, c.double_differs) << c.a << " / " << c.b;
    }
  }
  const Case navs[] = {
      {100000, 80000, 1250, false},   // 1000.00 / 80.000
      {311, 400, 778, true},          // 3.11 / 0.400 = 7.775
      {2488, 3200, 778, true},        // 24.88 / 3.200 = 7.775
      {21, 6000, 4, true},            // 0.21 / 6.000 = 0.035
      {-50000, -50000, 1000, false},  // a withdrawal's NAV is positive
      {-100, 3000, -33, false},       // -1.00 / 3.000 = -0.333...
      {100, 0, 0, false},
  };
  for (const Case& c : navs) {
    const Amount a = Amount::from_units(c.a);
    const TxShares b = TxShares::from_units(c.b);
    EXPECT_EQ(Nav::quotient(a, b).units(), c.units) << c.a << " / " << c.b;
    if (c.b != 0) {
      const bool differs = Nav::from_double(a.to_double() / b.to_double()).units() != c.units;
      EXPECT_EQ(differs, c.double_differs) << c.a << " / " << c.b;
    }
  }
  // Fewer decimals in the result than the dividend has: 1.500000 / 1 rounds to 2; the
  // widest units keep exact.
  EXPECT_EQ(
      (Decimal<9, 0>::quotient(Decimal<18, 6>::from_units(1500000), Decimal<5, 0>::from_units(1))
           .units()),
      2);
  EXPECT_EQ((Decimal<18, 18>::quotient(Decimal<18, 0>::from_units(1), Decimal<18, 0>::from_units(3))
                 .units()),
            333333333333333333);
  EXPECT_EQ((Decimal<18, 0>::quotient(Decimal<18, 0>::from_units(999999999999999999),
                                      Decimal<18, 18>::from_units(1))
                 .units()),
            999999999999999999);  // 10^36 times the range: clipped
}

TEST(Decimal, PackedFormHasTheSignNibbleFirst) {
  std::array<std::uint8_t, 4> bytes{};
  Nav::from_double(1234.56).pack(bytes.data());
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x00, 0x12, 0x34, 0x56}));
  Nav::from_double(-1234.56).pack(bytes.data());
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0xD0, 0x12, 0x34, 0x56}));
}

template <typename D>
void expect_round_trip(double value) {
  std::array<std::uint8_t, D::kPackedSize> bytes{};
  const D d = D::from_double(value);
  d.pack(bytes.data());
  const auto back = D::unpack(bytes.data());
  ASSERT_TRUE(back.has_value()) << value;
  EXPECT_EQ(*back, d) << value;
}

TEST(Decimal, PackedFormRoundTrips) {
  for (const double v : {0.0, 0.01, -0.01, 1.0, -1.0, 12345.67, -99999.99, 99999.99}) {
    expect_round_trip<Nav>(v);
  }
  for (const double v : {0.0, 0.001, -1234567890.123, 9999999999.999, -9999999999.999}) {
    expect_round_trip<Shares>(v);
  }
  for (const double v : {0.0, -100.0, 999999999.99, -999999999.99})
    expect_round_trip<Amount>(v);
  for (const double v : {0.0, -8.0, 999999.999, -999999.999})
    expect_round_trip<TxShares>(v);
  expect_round_trip<Decimal<8, 2>>(-999999.99);  // even digit count: a spare nibble
}

TEST(Decimal, DamagedPackedBytesAreRejected) {
  const std::array<std::uint8_t, 4> bad_digit = {0x00, 0x1A, 0x00, 0x00};
  const std::array<std::uint8_t, 4> bad_sign = {0x50, 0x00, 0x00, 0x00};
  EXPECT_FALSE(Nav::unpack(bad_digit.data()).has_value());
  EXPECT_FALSE(Nav::unpack(bad_sign.data()).has_value());
  // DECIMAL(8,2) has 5 bytes = sign + 9 digit nibbles; the first digit nibble is spare.
  const std::array<std::uint8_t, 5> spare_used = {0x01, 0x00, 0x00, 0x00, 0x00};
  EXPECT_FALSE((Decimal<8, 2>::unpack(spare_used.data()).has_value()));
  const std::array<std::uint8_t, 4> negative_zero = {0xD0, 0x00, 0x00, 0x00};
  EXPECT_EQ(Nav::unpack(negative_zero.data()), Nav{});
}

// The unpacking for a digit count known when compiling gives what the general one gives,
// value or refusal, for any bytes: each byte of the field takes every value in turn among
// valid digits of either sign, and random bytes, many of them nearly valid, cover the rest.
template <int Digits>
void expect_fixed_unpack_as_general() {
  constexpr int kBytes = (Digits + 2) / 2;
  std::mt19937 rng(Digits);
  std::vector<std::uint8_t> in(kBytes);
  const auto digit_pair = [&rng] {
    return static_cast<std::uint8_t>((rng() % 10) << 4 | rng() % 10);
  };
  const auto expect_same = [&] {
    ASSERT_EQ(decimal::unpack_fixed<Digits>(in.data()), decimal::unpack(in.data(), Digits))
        << Digits << " digits, bytes " << ::testing::PrintToString(in);
  };
  for (std::size_t at = 0; at < in.size(); ++at) {
    for (int b = 0; b < 256; ++b) {
      for (auto& byte : in)
        byte = digit_pair();
      in[0] = static_cast<std::uint8_t>((rng() % 2 != 0 ? 0xD0 : 0x00) | (in[0] & 0x0F));
      in[at] = static_cast<std::uint8_t>(b);
      expect_same();
    }
  }
  for (int i = 0; i < 5000; ++i) {
    for (auto& byte : in)
      byte = rng() % 4 == 0 ? static_cast<std::uint8_t>(rng()) : digit_pair();
    if (rng() % 2 != 0) in[0] &= 0x0F;
    expect_same();
  }
}

TEST(Decimal, UnpackingForAKnownDigitCountAgreesWithTheGeneralOne) {
  expect_fixed_unpack_as_general<1>();
  expect_fixed_unpack_as_general<2>();
  expect_fixed_unpack_as_general<7>();   // a NAV
  expect_fixed_unpack_as_general<8>();   // a spare nibble
  expect_fixed_unpack_as_general<9>();   // a transaction's shares
  expect_fixed_unpack_as_general<11>();  // an amount
  expect_fixed_unpack_as_general<13>();  // a fund's shares
  expect_fixed_unpack_as_general<18>();
}

}  // namespace
}  // namespace kestrel
