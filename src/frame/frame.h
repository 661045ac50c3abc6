#pragma once

#include <string>

#include "program/station.h"

namespace kestrel {

// The procedures of the program frame; KESTREL starts the program (run_program).
void KESTREL(Station& st);
void G_OPENFILES(Station& st);
// The main menu; its choices run the procedures of the station's main menu table.
void MAIN_MENU(Station& st);
void LEAVE(Station& st);
void TIMER(Station& st);

// The date and clock line of row 25 (80 characters), as TIMER builds it.
[[nodiscard]] std::string clock_line(Clock& clock);

}  // namespace kestrel
