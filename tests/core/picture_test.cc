/*
 * Checks how numbers and dates are laid out as fixed-width text by Picture patterns, and how such
 * text is read back. Nearly every test runs a table of input and expected text, and prints the
 * value and pattern on a mismatch. Formatting tests cover rounding, blank zeros, signs, and the
 * asterisks that replace a value too wide for its pattern. The reading tests turn text into a
 * double or into whole units of a scale, and the last one sends formatted values through both
 * directions.
 */
#include "core/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/formats.h"

namespace kestrel {
namespace {

using namespace formats;

struct FormatCase {
  const Picture* picture;
  double value;
  const char* expected;
};

TEST(Picture, ScreenFormats) {
  const FormatCase cases[] = {
      {&kNav, 12345.67, "*********"},  // five integer digits do not fit
      {&kNav, 0.0, "         "},
      {&kNav, -5.0, "    $5.00"},  // no sign position: magnitude
      {&kNav, 1234.5, "$1,234.50"},
      {&kNav, 999.99, "  $999.99"},
      {&kNav, 0.5, "    $0.50"},    // the units digit is always shown
      {&kNav, 0.004, "         "},  // rounds to zero
      {&kNav, 9999.994, "$9,999.99"},
      {&kNav, 9999.995, "*********"},  // rounds up into a fifth digit
      {&kMoney, 1234.565, "    $1,234.57"},
      {&kMoney, 0.004, "             "},
      {&kMoney, 9999999.99, "$9,999,999.99"},
      {&kMoney, 10000000.0, "*************"},
      {&kMoney, 100.0, "      $100.00"},  // no ',' without a digit on its left
      {&kSignedMoney, -100.0, "      $-100.00"},
      {&kSignedMoney, 100.0, "       $100.00"},
      {&kSignedMoney, -9999999.99, "$-9,999,999.99"},
      {&kSignedMoney, -0.001, "              "},  // a negative that rounds to zero
      {&kShares, 1234567.891, "1,234,567.891"},
      {&kShares, 0.5, "        0.500"},
      {&kShares, 100.0, "      100.000"},
      {&kShares, -12.5, "       12.500"},
      {&kSignedShares, -8.0, "     -8.000"},
      {&kSignedShares, -99999.999, "-99,999.999"},
      {&kSignedShares, 100000.0, "***********"},
      {&kSignedShares, 1000.0, "  1,000.000"},
      {&kTransactionShares, -8.0, "     8.000"},
      {&kTransactionShares, 99999.999, "99,999.999"},
      {&kPercent, 0.0, "   0.00"},     // the percent format shows zero
      {&kPercent, -0.004, "   0.00"},  // and no sign on a zero
      {&kPercent, -12.345, " -12.35"},
      {&kPercent, 999.99, " 999.99"},
      {&kPercent, -999.99, "-999.99"},
      {&kPercent, 1000.0, "*******"},
      {&kPercent, 0.5, "   0.50"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.picture->format(c.value), c.expected) << c.value << " in " << c.picture->pattern();
  }
}

// Zero depends on the pattern: kReportNav blanks it, while kReportPage prints a 0. The limits are
// tested from both sides, as with kReportPage, where 999 fits its three positions and 1000 turns
// into asterisks.
TEST(Picture, ReportPatterns) {
  const FormatCase cases[] = {
      {&kReportNav, 5.0, "    $5.00"},
      {&kReportNav, 0.0, "         "},
      {&kReportShares, 0.25, "        0.250"},
      {&kReportFundValue, 12345678.9, "$12,345,678.90"},
      {&kReportFundValue, 100000000.0, "**************"},
      {&kReportTotalValue, 1234567890.12, "$1234,567,890.12"},  // top four digits ungrouped
      {&kReportTotalValue, 9999999999.99, "$9999,999,999.99"},
      {&kReportTotalValue, 12345.5, "      $12,345.50"},
      {&kReportTotalValue, 10000000000.0, "****************"},
      {&kReportSignedMoney, -100.0, "      $-100.00"},
      {&kReportSignedShares, -8.0, "     -8.000"},
      {&kReportGrandTotal, 1e9, "$1,000,000,000.00"},
      {&kReportGrandTotal, -25.0, "           $25.00"},
      {&kReportPage, 0.0, "  0"},
      {&kReportPage, 7.0, "  7"},
      {&kReportPage, 999.0, "999"},
      {&kReportPage, 1000.0, "***"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.picture->format(c.value), c.expected) << c.value << " in " << c.picture->pattern();
  }
}

TEST(Picture, UnitsDigitRuleMakesNineAndZeroPatternsAgree) {
  // The list mixes a blank zero, a value below one, a dropped minus and 9999.99, the largest
  // amount kNav can hold, since two patterns could agree on ordinary values and still differ
  // there.
  for (const double v : {0.0, 0.01, 0.5, 5.0, 12.34, 999.995, 1234.5, -7.25, 9999.99}) {
    EXPECT_EQ(kNav.format(v), kReportNav.format(v)) << v;
    EXPECT_EQ(kShares.format(v), kReportShares.format(v)) << v;
  }
  EXPECT_EQ(Picture("00.9").format(5.5), "05.5");  // a '0' forces the positions right of it
}

TEST(Picture, ExactValuesAreRoundedFromTheirOwnScale) {
  // 1234565 units at scale 3 are 1234.565, which the two decimals of kNav round to 1,234.57. The
  // next case, -4 units, is -0.004 and rounds to a blank zero.
  EXPECT_EQ(kNav.format(Decimal<13, 3>::from_units(1234565)), "$1,234.57");
  EXPECT_EQ(kNav.format(Decimal<13, 3>::from_units(-4)), "         ");
  // Going to a finer scale appends zeros: 123 units at scale 2 are 1.23, shown as 1.230.
  EXPECT_EQ(kShares.format(Decimal<7, 2>::from_units(123)), "        1.230");
  EXPECT_EQ(kPercent.format_units(-99999, 2), "-999.99");
  EXPECT_EQ(kNav.format_units(std::numeric_limits<std::int64_t>::max(), 0), "*********");
  // The smallest int64 has no positive counterpart in its own type, so its magnitude cannot be had
  // by negating it as a signed value.
  EXPECT_EQ(kNav.format_units(std::numeric_limits<std::int64_t>::min(), 0), "*********");
  // At scale 18 the same integer is about -9.22, so whether it fits depends on the scaled value
  // and not on the count of digits in the integer.
  EXPECT_EQ(kNav.format_units(std::numeric_limits<std::int64_t>::min(), 18), "    $9.22");
}

// Infinity and huge values are treated as overflow. NaN is shown as zero would be, so it is blank
// in kMoney but 0.00 in kPercent.
TEST(Picture, NonFiniteValuesFillOrBlank) {
  EXPECT_EQ(kMoney.format(std::numeric_limits<double>::infinity()), "*************");
  EXPECT_EQ(kMoney.format(-1e300), "*************");
  EXPECT_EQ(kMoney.format(std::nan("")), "             ");
  EXPECT_EQ(kPercent.format(std::nan("")), "   0.00");
}

// The month loses its leading zero to a blank, the day keeps it, and a two-digit year is the last
// two digits: 1801 gives 01 and 2099 gives 99.
TEST(Picture, Dates) {
  EXPECT_EQ(kDate.format_date(make_date(1992, 1, 5)), " 1/05/92");
  EXPECT_EQ(kDate.format_date(make_date(1992, 12, 31)), "12/31/92");
  EXPECT_EQ(kDate.format_date(make_date(2005, 10, 1)), "10/01/05");
  EXPECT_EQ(kDate.format_date(make_date(1801, 1, 1)), " 1/01/01");
  EXPECT_EQ(kReportDate.format_date(make_date(2099, 12, 31)), "12/31/99");
  // Days just outside the supported range give a blank field of full width, the same as no date at
  // all.
  for (const DayNumber d : {kNoDate, kFirstDay - 1, kLastDay + 1, -1}) {
    EXPECT_EQ(kDate.format_date(d), "        ") << d;
  }
  EXPECT_EQ(Picture("mm/dd/yyyy").format_date(make_date(1992, 1, 5)), " 1/05/1992");
  EXPECT_EQ(kDate.width(), 8u);
  EXPECT_TRUE(kDate.is_date());
  // A number given to a date pattern, or a date given to a number pattern, yields blanks and no
  // error.
  EXPECT_EQ(kDate.format(5.0), "        ");
  EXPECT_EQ(kNav.format_date(make_date(1992, 1, 5)), "         ");
  // The text a date field shows reads back as the same date, in the window of two-digit
  // years.
  const DayNumber today = make_date(2026, 12, 21);
  // Two-digit years are resolved relative to the day passed in, here in 2026: 92 reads as 1992 and
  // 45 as 2045. Fixing that day keeps the result independent of the clock.
  for (const DayNumber d : {make_date(1992, 9, 30), today, make_date(2045, 12, 31)}) {
    EXPECT_EQ(read_date_text(kDate.format_date(d), today), d);
  }
}

TEST(Picture, WidthsOfTheFormats) {
  const std::pair<const Picture*, std::size_t> widths[] = {
      {&kNav, 9},
      {&kShares, 13},
      {&kMoney, 13},
      {&kSignedMoney, 14},
      {&kSignedShares, 11},
      {&kTransactionShares, 10},
      {&kPercent, 7},
      {&kReportFundValue, 14},
      {&kReportTotalValue, 16},
      {&kReportGrandTotal, 17},
      {&kReportPage, 3},
  };
  for (const auto& [p, w] : widths)
    EXPECT_EQ(p->width(), w) << p->pattern();
}

TEST(Picture, MalformedPatternsAreRejected) {
  // In turn: no pattern, no digit position, a stray letter, a comma after the point, and date and
  // number parts mixed.
  for (const char* bad : {"", "$", "9x9", "99.9,9", "mm/99"}) {
    EXPECT_THROW(Picture{bad}, std::invalid_argument) << "'" << bad << "'";
  }
}

struct ReadCase {
  const char* text;
  double value;
};

// Skipped characters do not end the number: in 1e5 the e is dropped and the digits join to 15. A
// minus counts after the digits too, and the very long fraction underflows to zero.
TEST(ReadNumber, ReadsDigitsPointAndSignIgnoringTheRest) {
  const ReadCase cases[] = {
      {"$1,234.57", 1234.57},
      {"      $-100.00", -100.0},
      {"     -8.000", -8.0},
      {"   0.00", 0.0},
      {"*********", 0.0},
      {"", 0.0},
      {"  .  ", 0.0},
      {"-", 0.0},
      {"12a3.4.5", 123.45},  // stray letters and a second point ignored
      {"1e5", 15.0},
      {"100-", -100.0},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       0.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_number(c.text), c.value) << "'" << c.text << "'";
  // 400 nines exceed the largest double, so the result is an infinity with the sign of the text.
  EXPECT_EQ(read_number(std::string(400, '9')), std::numeric_limits<double>::infinity());
  EXPECT_EQ(read_number("-" + std::string(400, '9')), -std::numeric_limits<double>::infinity());
}

// The exact reading: units of the scale, rounded once at the first digit dropped; a
// double would read 4.35 as 4.34999... and 0.145 at 2 decimals as 0.14.
TEST(ReadNumber, ReadsUnitsExactly) {
  // Halves round away from zero, so -0.005 gives -1 unit. Only the first dropped digit counts:
  // 0.144999 drops 4999 and stays 14, where rounding digit by digit would carry up to 15. Text too
  // large for int64 stops at plus or minus its maximum.
  const struct {
    const char* text;
    int scale;
    std::int64_t units;
  } cases[] = {
      {"$1,234.57", 2, 123457},
      {"      $-100.00", 2, -10000},
      {"4.35", 2, 435},
      {"0.145", 2, 15},
      {"0.144999", 2, 14},
      {"-0.005", 2, -1},
      {"81.0375", 3, 81038},
      {"9,999,999.999", 3, 9999999999},
      {"12a3.4.5", 2, 12345},
      {"*********", 2, 0},
      {"", 2, 0},
      {"100-", 0, -100},
      {"99999999999999999999", 2, std::numeric_limits<std::int64_t>::max()},
      {"-99999999999999999999", 2, -std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_units(c.text, c.scale), c.units) << "'" << c.text << "' " << c.scale;
  // Clipped to a Decimal's range by the Decimal.
  EXPECT_EQ((Decimal<7, 2>::from_units(read_units("123456789", 2))).units(), 9999999);
}

TEST(ReadNumber, FormattedValuesReadBackAsTheRoundedValue) {
  for (const double v : {1234.565, -0.5, 0.0, 99.999, -9999999.99}) {
    const std::string text = kSignedMoney.format(v);
    using Amount = Decimal<11, 2>;
    // Both sides are rounded to two decimals, so this holds only while format and from_double
    // round alike. Zero is formatted as blanks, which read back as 0.
    EXPECT_EQ(Amount::from_double(read_number(text)), Amount::from_double(v)) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace kestrel
