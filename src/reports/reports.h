#pragma once

#include "program/station.h"

// The report procedures.
namespace kestrel {

// The screen viewer of a console report: shows the station's report text file 23 lines at
// a time and removes it at the end (also when left with Ctrl-Esc).
void READ_EM(Station& st);

}  // namespace kestrel
