#include "program/program.h"

#include "core/formats.h"
#include "data/halt_report.h"

namespace kestrel {

int run_program(Station& st, Procedure first) {
  Procedure target = first;
  try {
    for (;;) {
      try {
        target(st);
        return 0;  // the restart target returned: the program ends
      } catch (const Restart& r) {
        target = r.target;
      }
    }
  } catch (const screen::ProgramEnd& end) {
    return end.status;
  } catch (const data::Halt& halt) {
    const DayNumber today = st.clock.today();
    const TimeOfDay now = st.clock.time_of_day();
    const OsError dumped = data::append_halt_dump(st.files, halt, today, now);
    std::vector<std::string> lines{formats::kDate.format_date(today) + " " + time_text_24(now)};
    std::string text = halt.lines();
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    // The report is not lost silently: the box says that the dump file did not take it.
    if (!dumped.ok()) {
      for (std::string& line : data::dump_not_written(dumped))
        lines.push_back(std::move(line));
    }
    try {
      st.screen.halt_box(lines);
    } catch (const screen::ProgramEnd& end) {
      return end.status;
    }
  }
  return screen::kHaltStatus;
}

}  // namespace kestrel
