#pragma once

#include "frame/station.h"

namespace kestrel {

// The program: runs KESTREL, then every restart target, until one returns or the
// program is ended; returns the exit status (0, or 255 after the halt box). A failure
// of the indexed-file service that nobody handled is shown in the halt box and
// appended to the dump file first.
[[nodiscard]] int run_program(Station& station);

// The procedures of the program frame.
void KESTREL(Station& st);
void G_OPENFILES(Station& st);
void MAIN_MENU(Station& st);
void LEAVE(Station& st);
void TIMER(Station& st);

// The date and clock line of row 25 (80 characters), as TIMER builds it.
[[nodiscard]] std::string clock_line(Clock& clock);

}  // namespace kestrel
