#pragma once

#include <string>
#include <vector>

#include "core/date.h"
#include "core/time_of_day.h"
#include "data/error.h"
#include "data/service.h"

namespace kestrel::data {

// The text of the halt box and of the dump file: a first line with the date and time,
// then the file or operation, "ERROR CODE:" and "DOS ERROR :" lines.
[[nodiscard]] std::string halt_report(const Halt& halt, DayNumber today, TimeOfDay now);

// Appends the report to the dump file of the station's data directory; the host's error
// when it could not be written.
[[nodiscard]] OsError append_halt_dump(Service& service, const Halt& halt, DayNumber today,
                                       TimeOfDay now);

// The halt box's lines saying that the dump file could not be written, and why.
[[nodiscard]] std::vector<std::string> dump_not_written(const OsError& e);

}  // namespace kestrel::data
