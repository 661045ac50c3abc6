#pragma once

#include <cstdint>
#include <string>

// Times of day are hundredths of a second since midnight plus 1: 00:00:00.00 is 1, any
// time before noon is at most 4320000 and 12:00:00.00 is 4320001. 0 means "no time".
namespace kestrel {

using TimeOfDay = std::int32_t;

inline constexpr TimeOfDay kNoTime = 0;
inline constexpr TimeOfDay kNoon = 4320001;
inline constexpr TimeOfDay kLastTime = 8640000;  // 23:59:59.99

// 0 when a part is out of range.
[[nodiscard]] TimeOfDay make_time(int hours, int minutes, int seconds, int hundredths = 0);

[[nodiscard]] inline bool is_valid_time(TimeOfDay t) {
  return t >= 1 && t <= kLastTime;
}

struct TimeParts {
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
};
// The parts of a valid time; all 0 for an invalid one.
[[nodiscard]] TimeParts split_time(TimeOfDay t);

// 24-hour clock in 8 characters, the tens digit of the hour blank when 0: " 9:05:07",
// "14:07:09". Eight blanks for an invalid time.
[[nodiscard]] std::string time_text_24(TimeOfDay t);

// 12-hour clock: the hour in two positions with a blank tens digit when 0, a colon, the
// minutes, then "AM" or "PM"; hour 0 shows as 12, hours 13-23 as 1-11: " 9:05AM",
// "12:40PM". Seven blanks for an invalid time.
[[nodiscard]] std::string time_text_12(TimeOfDay t);

}  // namespace kestrel
