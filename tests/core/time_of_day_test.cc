/*
 * Checks a time of day held as one integer: how it is built from its parts, split again, and shown
 * on a 24-hour and a 12-hour clock. Parts out of range give kNoTime, and integers outside the
 * valid range give blank text.
 */
#include "core/time_of_day.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Noon is 12 * 3600 * 100 = 4320000 hundredths after midnight, plus one. The offset makes midnight
// 1, which leaves 0 free as an invalid value.
TEST(TimeOfDay, CountsHundredthsSinceMidnightPlusOne) {
  EXPECT_EQ(make_time(0, 0, 0, 0), 1);
  EXPECT_EQ(make_time(11, 59, 59, 99), 4320000);
  EXPECT_EQ(make_time(12, 0, 0, 0), kNoon);
  EXPECT_EQ(kNoon, 4320001);
  EXPECT_EQ(make_time(23, 59, 59, 99), kLastTime);
  EXPECT_EQ(make_time(24, 0, 0), kNoTime);
  EXPECT_EQ(make_time(-1, 0, 0), kNoTime);
  EXPECT_EQ(make_time(1, 60, 0), kNoTime);
  EXPECT_EQ(make_time(1, 0, 0, 100), kNoTime);
  const TimeParts p = split_time(make_time(14, 7, 9, 42));
  EXPECT_EQ(p.hours, 14);
  EXPECT_EQ(p.minutes, 7);
  EXPECT_EQ(p.seconds, 9);
  EXPECT_EQ(p.hundredths, 42);
}

struct TextCase {
  int h, m, s;
  const char* text24;
  const char* text12;
};

// The 12-hour text drops the seconds without rounding, so 11:59:59 stays 11:59AM.
TEST(TimeOfDay, TextsOnTheTwentyFourAndTwelveHourClock) {
  const TextCase cases[] = {
      {0, 30, 15, " 0:30:15", "12:30AM"},  // hour 0 is 12 on the 12-hour clock
      {9, 5, 0, " 9:05:00", " 9:05AM"},    {10, 15, 0, "10:15:00", "10:15AM"},
      {11, 59, 59, "11:59:59", "11:59AM"}, {12, 0, 0, "12:00:00", "12:00PM"},
      {12, 40, 0, "12:40:00", "12:40PM"},  {14, 7, 9, "14:07:09", " 2:07PM"},
      {23, 59, 59, "23:59:59", "11:59PM"},
  };
  for (const auto& c : cases) {
    const TimeOfDay t = make_time(c.h, c.m, c.s);
    EXPECT_EQ(time_text_24(t), c.text24) << c.h << ":" << c.m << ":" << c.s;
    EXPECT_EQ(time_text_12(t), c.text12) << c.h << ":" << c.m << ":" << c.s;
  }
}

// The blanks keep each text's width, eight and seven characters.
TEST(TimeOfDay, InvalidTimesShowBlank) {
  for (const TimeOfDay t : {0, -5, kLastTime + 1}) {
    EXPECT_EQ(time_text_24(t), "        ") << t;
    EXPECT_EQ(time_text_12(t), "       ") << t;
  }
}

}  // namespace
}  // namespace kestrel
