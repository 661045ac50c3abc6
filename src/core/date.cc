/*
 * Turns calendar dates into day numbers and back, and reads and writes dates as text. Both
 * directions go through a day count starting on 1 March of year 0, shifted by one constant so that
 * 1 January 1801 gets 4. Typed text is split into three numbers, has a short year widened, and
 * then meets the same checks as a date given in parts. No state is kept between calls; the current
 * day comes in as an argument.
 */
#include "core/date.h"

#include <array>

namespace kestrel {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Days from 1 March of year 0 of the proleptic Gregorian calendar (the era algorithm of
// H. Hinnant's "chrono-compatible low-level date algorithms").
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so a leap day comes last and
  // shifts no later month.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, the fraction gives the days before a month: for May, (153 * 2 + 2) / 5
  // is 61, March's 31 plus April's 30.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe);
}

constexpr std::int64_t kEpochOffset = days_from_civil(1801, 1, 1) - kFirstDay;

}  // namespace

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[static_cast<std::size_t>(month - 1)];
}

DayNumber make_date(int year, int month, int day) {
  if (year < kFirstYear || year > kLastYear) return kNoDate;
  // A month outside 1-12 has 0 days, so every day in it is refused here, before the casts to
  // unsigned.
  if (day < 1 || day > days_in_month(year, month)) return kNoDate;
  return static_cast<DayNumber>(
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
      kEpochOffset);
}

std::optional<YearMonthDay> split_date(DayNumber d) {
  if (!is_valid_date(d)) return std::nullopt;
  // Inverse of days_from_civil; every intermediate value is non-negative in 1801-2099.
  const std::int64_t z = d + kEpochOffset;
  const std::int64_t era = z / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399; without the last term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return YearMonthDay{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

int weekday(DayNumber d) {
  // The remainder takes the sign of d, so a negative one is moved up: -1 gives 6.
  const int w = d % 7;
  return w < 0 ? w + 7 : w;
}

std::string_view weekday_name(int wd) {
  return (wd >= 0 && wd < 7) ? kWeekdays[static_cast<std::size_t>(wd)] : std::string_view{};
}

std::string_view month_name(int month) {
  return (month >= 1 && month <= 12) ? kMonths[static_cast<std::size_t>(month - 1)]
                                     : std::string_view{};
}

int window_year(int two_digit_year, DayNumber today) {
  const auto t = split_date(today);
  const int first = (t ? t->year : 1980) - 80;
  // The inner remainder can be negative, hence the + 100. In 2026 first is 1946; for 45, -1901 %
  // 100 is -1, which becomes 99 and gives 2045.
  return first + ((two_digit_year - first) % 100 + 100) % 100;
}

DayNumber read_date_text(std::string_view text, DayNumber today) {
  // Three runs of digits; each is capped so that a long run cannot overflow (any run
  // longer than four digits is an invalid part anyway).
  std::array<long, 3> parts = {0, 0, 0};
  std::size_t year_digits = 0;
  std::size_t i = 0;
  for (long& part : parts) {
    while (i < text.size() && !(text[i] >= '0' && text[i] <= '9'))
      ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      part = part > 100000 ? part : part * 10 + (text[i] - '0');
      ++i;
    }
    // Overwritten on each pass, so it ends as the length of the third run. A missing year has
    // length 0 and goes through the window as year 0.
    year_digits = i - start;
  }
  long year = parts[2];
  if (year_digits <= 2) year = window_year(static_cast<int>(year), today);
  if (year < kFirstYear || year > kLastYear || parts[0] > 12 || parts[1] > 31) return kNoDate;
  return make_date(static_cast<int>(year), static_cast<int>(parts[0]), static_cast<int>(parts[1]));
}

std::string long_date_text(DayNumber d) {
  const auto ymd = split_date(d);
  if (!ymd) return {};
  std::string out(month_name(ymd->month));
  out += ' ';
  out += std::to_string(ymd->day);
  out += ", ";
  out += std::to_string(ymd->year);
  return out;
}

}  // namespace kestrel
