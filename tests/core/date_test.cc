#include "core/date.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrel {
namespace {

namespace chr = std::chrono;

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
    ASSERT_EQ(n, (day - epoch).count() + 4) << y << "-" << m << "-" << d;
    ASSERT_EQ(split_date(n), (YearMonthDay{y, m, d})) << n;
    ASSERT_EQ(weekday(n), static_cast<int>(chr::weekday{day}.c_encoding())) << n;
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
  int year, month, day;  // 0 0 0: no date
};

TEST(Date, ReadsDateFieldTextBack) {
  const ReadCase cases[] = {
      {"1/5/92", 1992, 1, 5},
      {"01-05-92", 1992, 1, 5},
      {"1 5 1992", 1992, 1, 5},
      {" 1/05/92", 1992, 1, 5},  // as the date format shows it
      {"  12/31/2099", 2099, 12, 31},
      {"1/1/1801", 1801, 1, 1},
      {"2/29/92", 1992, 2, 29},
      {"2/29/2000", 2000, 2, 29},
      {"1/5", 1900, 1, 5},  // missing year counts as 0, that is 1900
      {"9.30.92x", 1992, 9, 30},
      {"13/01/92", 0, 0, 0},
      {"2/29/93", 0, 0, 0},
      {"2/29/00", 0, 0, 0},  // 1900 is no leap year
      {"1/1/1800", 0, 0, 0},
      {"1/1/2100", 0, 0, 0},
      {"1/1/100", 0, 0, 0},  // three digits are taken as they stand
      {"0/5/92", 0, 0, 0},
      {"1/0/92", 0, 0, 0},
      {"4/31/92", 0, 0, 0},
      {"", 0, 0, 0},
      {"        ", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"99999999999999999999999/1/92", 0, 0, 0},
      {"1/99999999999999999999999/92", 0, 0, 0},
      {"1/1/99999999999999999999999", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const DayNumber expected = c.year == 0 ? kNoDate : make_date(c.year, c.month, c.day);
    EXPECT_EQ(read_date_text(c.text), expected) << "'" << c.text << "'";
  }
}

TEST(Date, LongDateText) {
  EXPECT_EQ(long_date_text(make_date(1992, 9, 30)), "September 30, 1992");
  EXPECT_EQ(long_date_text(make_date(1993, 1, 5)), "January 5, 1993");
  EXPECT_EQ(long_date_text(kNoDate), "");
}

}  // namespace
}  // namespace kestrel
