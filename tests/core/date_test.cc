/*
 * Checks the day numbers that stand for the dates of 1801-2099: building and splitting them,
 * weekdays, names, reading typed dates and writing long ones. make_date is compared with the
 * standard calendar day by day, and the other tests then use it to build their expected values and
 * inputs. Impossible or unreadable dates come out as kNoDate.
 */
#include "core/date.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrel {
namespace {

namespace chr = std::chrono;

// With the first day numbered 4, a Thursday, the weekday is the day number modulo 7, Sunday being
// 0. September 30, 1992 is day 70038, which leaves 3, a Wednesday.
TEST(Date, DayNumbersStartAtDayFourAndGiveTheWeekday) {
  EXPECT_EQ(make_date(1801, 1, 1), 4);
  EXPECT_EQ(weekday(make_date(1801, 1, 1)), 4);   // a Thursday
  EXPECT_EQ(weekday(make_date(1992, 9, 30)), 3);  // a Wednesday
  EXPECT_EQ(weekday_name(weekday(make_date(1992, 9, 30))), "Wednesday");
  EXPECT_EQ(make_date(2099, 12, 31), kLastDay);
  EXPECT_EQ(weekday_name(7), "");
  EXPECT_EQ(month_name(0), "");
  EXPECT_EQ(month_name(12), "December");
}

TEST(Date, YearsOutsideTheRangeAndImpossibleDaysGiveNoDate) {
  // Every case breaks one limit of year, month or day. 1900 has no February 29 because a century
  // year is a leap year only when 400 divides it, which is why 2000 is accepted below.
  const int cases[][3] = {{1800, 12, 31}, {2100, 1, 1},  {1992, 13, 1}, {1992, 0, 1}, {1992, 4, 31},
                          {1992, 1, 0},   {1900, 2, 29}, {1993, 2, 29}, {0, 1, 1},    {-5, 1, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(make_date(c[0], c[1], c[2]), kNoDate) << c[0] << "-" << c[1] << "-" << c[2];
  }
  EXPECT_NE(make_date(2000, 2, 29), kNoDate);
  EXPECT_NE(make_date(1992, 2, 29), kNoDate);
  for (const DayNumber d : {kNoDate, kFirstDay - 1, kLastDay + 1, -100}) {
    EXPECT_FALSE(split_date(d).has_value()) << d;
  }
}

// Every day of 1801-2099 against the standard library's calendar.
TEST(Date, AgreesWithAnIndependentCalendarOverTheWholeRange) {
  const chr::sys_days epoch = chr::year{1801} / chr::January / 1;
  const chr::sys_days last = chr::year{2099} / chr::December / 31;
  for (chr::sys_days day = epoch; day <= last; day += chr::days{1}) {
    const chr::year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const DayNumber n = make_date(y, m, d);
    // ASSERT ends the test at the first wrong day; the loop covers more than 100,000 days, and one
    // slip could otherwise repeat for all that follow.
    ASSERT_EQ(n, (day - epoch).count() + 4) << y << "-" << m << "-" << d;
    ASSERT_EQ(split_date(n), (YearMonthDay{y, m, d})) << n;
    ASSERT_EQ(weekday(n), static_cast<int>(chr::weekday{day}.c_encoding())) << n;
    // Month length and leap year do not change within a month, so its first day is enough to check
    // them.
    if (d == 1) {
      ASSERT_EQ(
          days_in_month(y, m),
          static_cast<int>(static_cast<unsigned>((ymd.year() / ymd.month() / chr::last).day())));
      ASSERT_EQ(is_leap_year(y), ymd.year().is_leap());
    }
  }
}

struct ReadCase {
  const char* text;
  int today_year;        // the year of the clock's today
  int year, month, day;  // 0 0 0: no date
};

TEST(Date, ReadsDateFieldTextBack) {
  // The number of digits in the year decides, not its value: 26 goes through the window and gives
  // 2026, while 0026 stays year 26 and is refused. Separators may be slashes, dashes, dots or
  // blanks, and text after the year is ignored. The very long digit runs must give no date rather
  // than overflow into a valid one.
  const ReadCase cases[] = {
      {"1/5/92", 2026, 1992, 1, 5},
      {"01-05-92", 2026, 1992, 1, 5},
      {"1 5 1992", 2026, 1992, 1, 5},
      {" 1/05/92", 2026, 1992, 1, 5},  // as the date format shows it
      {"  12/31/2099", 2026, 2099, 12, 31},
      {"1/1/1801", 2026, 1801, 1, 1},
      {"2/29/92", 2026, 1992, 2, 29},
      {"2/29/2000", 2026, 2000, 2, 29},
      {"9.30.92x", 2026, 1992, 9, 30},
      // Two-digit years: the window from 80 years before today's year to 19 after it.
      {"12/21/26", 2026, 2026, 12, 21},
      {"1/1/45", 2026, 2045, 1, 1},
      {"1/1/46", 2026, 1946, 1, 1},
      {"1/1/00", 2026, 2000, 1, 1},
      {"2/29/00", 2026, 2000, 2, 29},  // 2000 is a leap year
      {"1/1/5", 2026, 2005, 1, 1},
      {"1/5", 2026, 2000, 1, 5},  // a missing year counts as 00
      {"12/21/26", 1995, 1926, 12, 21},
      {"1/1/14", 1995, 2014, 1, 1},
      {"1/1/15", 1995, 1915, 1, 1},
      {"2/29/00", 1995, 2000, 2, 29},
      {"1/1/99", 2080, 2099, 1, 1},
      {"1/1/00", 2081, 0, 0, 0},    // 2100 lies beyond the dates there are
      {"1/1/0026", 2026, 0, 0, 0},  // four digits are taken as they stand
      {"1/1/1926", 2026, 1926, 1, 1},
      {"13/01/92", 2026, 0, 0, 0},
      {"2/29/93", 2026, 0, 0, 0},
      {"1/1/1800", 2026, 0, 0, 0},
      {"1/1/2100", 2026, 0, 0, 0},
      {"1/1/100", 2026, 0, 0, 0},  // three digits are taken as they stand
      {"0/5/92", 2026, 0, 0, 0},
      {"1/0/92", 2026, 0, 0, 0},
      {"4/31/92", 2026, 0, 0, 0},
      {"", 2026, 0, 0, 0},
      {"        ", 2026, 0, 0, 0},
      {"abc", 2026, 0, 0, 0},
      {"99999999999999999999999/1/92", 2026, 0, 0, 0},
      {"1/99999999999999999999999/92", 2026, 0, 0, 0},
      {"1/1/99999999999999999999999", 2026, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const DayNumber expected = c.year == 0 ? kNoDate : make_date(c.year, c.month, c.day);
    // Any day of the year would do here, as the window depends only on today's year; the next test
    // tries the first and last days.
    const DayNumber today = make_date(c.today_year, 6, 30);
    EXPECT_EQ(read_date_text(c.text, today), expected) << "'" << c.text << "' in " << c.today_year;
  }
}

TEST(Date, TwoDigitYearsFollowTheDayOfTheWindow) {
  // The window moves with today's year, on its first and its last day alike.
  for (const DayNumber today : {make_date(2026, 1, 1), make_date(2026, 12, 31)}) {
    EXPECT_EQ(window_year(26, today), 2026);
    EXPECT_EQ(window_year(45, today), 2045);
    EXPECT_EQ(window_year(46, today), 1946);
    EXPECT_EQ(window_year(92, today), 1992);
  }
  // In 2027 the window is 1947-2046, one year on from 1946-2045: 46 now means 2046 instead of
  // 1946, and 47 means 1947.
  EXPECT_EQ(window_year(26, make_date(2027, 1, 1)), 2026);
  EXPECT_EQ(window_year(47, make_date(2027, 1, 1)), 1947);
  EXPECT_EQ(window_year(46, make_date(2027, 1, 1)), 2046);
  EXPECT_EQ(window_year(26, kNoDate), 1926);  // no today: 1900-1999
}

// The day is written without a leading zero, and kNoDate gives empty text.
TEST(Date, LongDateText) {
  EXPECT_EQ(long_date_text(make_date(1992, 9, 30)), "September 30, 1992");
  EXPECT_EQ(long_date_text(make_date(1993, 1, 5)), "January 5, 1993");
  EXPECT_EQ(long_date_text(kNoDate), "");
}

}  // namespace
}  // namespace kestrel
