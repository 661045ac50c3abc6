#include "data/halt_report.h"

#include "core/formats.h"

namespace kestrel::data {

std::string halt_report(const Halt& halt, DayNumber today, TimeOfDay now) {
  return formats::kDate.format_date(today) + " " + time_text_24(now) + "\n" + halt.lines();
}

void append_halt_dump(Service& service, const Halt& halt, DayNumber today, TimeOfDay now) {
  service.env().append_text(service.dump_path(), halt_report(halt, today, now) + "\n");
}

}  // namespace kestrel::data
