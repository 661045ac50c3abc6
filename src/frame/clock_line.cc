// The date and clock line on row 25.
#include "core/text.h"
#include "frame/frame.h"

namespace kestrel {

// Joins the date, the first five characters of the 12-hour text and the seconds taken from the
// 24-hour text.
std::string clock_line(Clock& clock) {
  const DayNumber today = clock.today();
  const std::string day_name(weekday_name(weekday(today)));
  // The time is read three times, as the pieces are built.
  const std::string text24 = time_text_24(clock.time_of_day());
  // The tens place may be a blank, which counts as 0: " 7" gives 7 and is put into the line as
  // "07".
  const int seconds = (text24[6] == ' ' ? 0 : text24[6] - '0') * 10 + (text24[7] - '0');
  const TimeOfDay value = clock.time_of_day();
  std::string suffix = value > 4320000 ? "pm" : "am";
  suffix.resize(32, ' ');
  const std::string text12 = time_text_12(clock.time_of_day());
  std::string line = "Today's Date: " + day_name + ", " + long_date_text(today) +
                     "   Current Time:" + text12.substr(0, 5) + ":" +
                     static_cast<char>('0' + seconds / 10) + static_cast<char>('0' + seconds % 10) +
                     suffix;
  return centre(line, 80);
}

// MAIN_MENU sets this as its idle routine; the colour is reset at the end so that the one chosen
// here does not carry over.
void TIMER(Station& st) {
  screen::ScreenService& s = st.screen;
  s.set_colour(screen::kLightGrey, screen::kBlack);
  s.canvas().recolour_area(25, 1, 1, 80);
  const std::string line = clock_line(st.clock);
  s.show_text(25, 1, line);
  s.reset_colour();
}

}  // namespace kestrel
