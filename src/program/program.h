#pragma once

#include "program/station.h"

namespace kestrel {

// The program: runs `first`, then every restart target, until one returns or the
// program is ended; returns the exit status (0, or 255 after the halt box). A failure
// of the indexed-file service that nobody handled is shown in the halt box and
// appended to the dump file first.
[[nodiscard]] int run_program(Station& station, Procedure first);

}  // namespace kestrel
