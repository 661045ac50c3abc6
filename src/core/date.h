#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Dates are day numbers: 1 January 1801 is day 4, so that the day number modulo 7 is
// the weekday with 0 for Sunday. Valid years are 1801-2099; 0 means "no date". The day
// numbers are stored in data files: the epoch must never change.
namespace kestrel {

using DayNumber = std::int32_t;

inline constexpr int kFirstYear = 1801;
inline constexpr int kLastYear = 2099;
inline constexpr DayNumber kNoDate = 0;

struct YearMonthDay {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  friend bool operator==(const YearMonthDay&, const YearMonthDay&) = default;
};

[[nodiscard]] bool is_leap_year(int year);
[[nodiscard]] int days_in_month(int year, int month);  // 0 for a month outside 1-12

// The day number of a date; 0 when the year lies outside 1801-2099 or the month or day
// does not exist. Years are taken as given (no two-digit rule here).
[[nodiscard]] DayNumber make_date(int year, int month, int day);

inline constexpr DayNumber kFirstDay = 4;      // 1 January 1801
inline constexpr DayNumber kLastDay = 109211;  // 31 December 2099

[[nodiscard]] inline bool is_valid_date(DayNumber d) {
  return d >= kFirstDay && d <= kLastDay;
}

// The calendar date of a valid day number; nothing for 0 or a number out of range.
[[nodiscard]] std::optional<YearMonthDay> split_date(DayNumber d);

// 0 Sunday ... 6 Saturday.
[[nodiscard]] int weekday(DayNumber d);
[[nodiscard]] std::string_view weekday_name(int weekday);  // "Sunday" ... "Saturday"
[[nodiscard]] std::string_view month_name(int month);      // "January" ... "December"

// The year that a year typed with one or two digits (0-99) means on the day `today`: the
// one of the 100 years from 80 years before today's year to 19 years after it (in 2026:
// 26 is 2026, 45 is 2045, 46 is 1946, 92 is 1992). Without a valid today the window is
// 1900-1999.
[[nodiscard]] int window_year(int two_digit_year, DayNumber today);

// Reads the text of a date field back as a date: leading blanks skipped; the first run
// of digits is the month, the next (after any non-digits) the day, the next the year; a
// missing number counts as 0. A year of one or two digits is read by window_year on the
// day `today`; a longer one is taken as it stands. Anything that is not a valid date
// gives 0.
[[nodiscard]] DayNumber read_date_text(std::string_view text, DayNumber today);

// "September 30, 1992": full month name, the day without leading zero, four-digit year.
// Blank for an invalid date.
[[nodiscard]] std::string long_date_text(DayNumber d);

}  // namespace kestrel
