/*
 * Dates and times a halt's text for the dump file, and words the failure when that file cannot be
 * written.
 */
#include "data/halt_report.h"

#include "core/formats.h"

namespace kestrel::data {

std::string halt_report(const Halt& halt, DayNumber today, TimeOfDay now) {
  return formats::kDate.format_date(today) + " " + time_text_24(now) + "\n" + halt.lines();
}

OsError append_halt_dump(Service& service, const Halt& halt, DayNumber today, TimeOfDay now) {
  // The added newline starts the next appended report on a fresh line.
  return service.env().append_text(service.dump_path(), halt_report(halt, today, now) + "\n");
}

std::vector<std::string> dump_not_written(const OsError& e) {
  return {"KESTREL.DMP NOT WRITTEN:", os_error_text(e.code)};
}

}  // namespace kestrel::data
