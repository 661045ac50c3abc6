#pragma once

#include <cstdint>

#include "core/date.h"
#include "core/time_of_day.h"

namespace kestrel {

// Today's date, the time of day and the PC timer (18.2 ticks a second), so that tests
// can set "today" and let time pass without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual DayNumber today() = 0;
  [[nodiscard]] virtual TimeOfDay time_of_day() = 0;
  [[nodiscard]] virtual std::int64_t ticks() = 0;
};

// The host's clock, in local time.
[[nodiscard]] Clock& system_clock();

}  // namespace kestrel
