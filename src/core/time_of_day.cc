/*
 * Packs a clock time into one integer and turns it back into parts and text. Both text functions
 * check the value first, then take its parts from split_time and append them through two_digits.
 */
#include "core/time_of_day.h"

namespace kestrel {
namespace {

// Expects v in 0 to 99; lead stands in for a tens digit of 0.
void two_digits(std::string& out, int v, char lead) {
  out += v >= 10 ? static_cast<char>('0' + v / 10) : lead;
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

TimeOfDay make_time(int hours, int minutes, int seconds, int hundredths) {
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
      hundredths < 0 || hundredths > 99) {
    return kNoTime;
  }
  return ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths + 1;
}

TimeParts split_time(TimeOfDay t) {
  if (!is_valid_time(t)) return {};
  // Takes off the 1 that make_time adds: 4320001 becomes 4320000, and dividing by the 360000
  // hundredths of an hour gives 12.
  const int h = t - 1;
  return {h / 360000, h / 6000 % 60, h / 100 % 60, h % 100};
}

std::string time_text_24(TimeOfDay t) {
  if (!is_valid_time(t)) return std::string(8, ' ');
  const TimeParts p = split_time(t);
  std::string out;
  two_digits(out, p.hours, ' ');
  out += ':';
  two_digits(out, p.minutes, '0');
  out += ':';
  two_digits(out, p.seconds, '0');
  return out;
}

std::string time_text_12(TimeOfDay t) {
  if (!is_valid_time(t)) return std::string(7, ' ');
  const TimeParts p = split_time(t);
  const int h12 = p.hours % 12 == 0 ? 12 : p.hours % 12;
  std::string out;
  two_digits(out, h12, ' ');
  out += ':';
  two_digits(out, p.minutes, '0');
  out += p.hours < 12 ? "AM" : "PM";
  return out;
}

}  // namespace kestrel
