/*
 * Answers date, time and tick requests from the host: the wall clock, broken down into local time,
 * gives the date and time of day, while the steady clock gives the ticks. The one instance keeps
 * no state between calls, so each call reads the host afresh.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace kestrel {
namespace {

class SystemClock final : public Clock {
 public:
  DayNumber today() override {
    const std::tm t = now();
    return make_date(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  }
  TimeOfDay time_of_day() override {
    // One reading feeds both the seconds and the hundredths, so the two cannot straddle a second's
    // change.
    const auto sys = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(sys);
    std::tm t{};
    localtime_r(&secs, &t);
    // The milliseconds within the second, cut to hundredths: 1234567 ms leaves 567, which gives
    // 56.
    const auto hundredths =
        std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count() %
        1000 / 10;
    // tm_sec can be 60 in a leap second, which is held at 59.
    return make_time(t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec,
                     static_cast<int>(hundredths));
  }
  std::int64_t ticks() override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // Multiplying before dividing keeps the fraction of the rate in whole numbers: 10000 ms give
    // 182 ticks, 1000 ms give 18.
    return ms * 182 / 10000;  // 18.2 ticks a second
  }

 private:
  static std::tm now() {
    const std::time_t secs = std::time(nullptr);
    std::tm t{};
    localtime_r(&secs, &t);
    return t;
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace kestrel
