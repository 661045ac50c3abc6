#pragma once

#include "program/station.h"
#include "reports/engine.h"

// The registry report: the fund prompt of the main menu's "Registry" and the report of
// every transaction of the fund in date order, with its NAV, total shares and their value.
namespace kestrel {

// The main menu's "Registry": the one-line fund prompt with the picker; a fund picked and
// its registry opened, the program restarts at the registry report. Returns to the main
// menu when the user gives up or the registry cannot be opened.
void GET_F_PRT(Station& st);

// The registry report of the fund in the ACCOUNTS buffer, whose registry is open, to the
// device of DEVICE_NAME; ends by restarting the main menu.
[[noreturn]] void PRT_REG(Station& st);

namespace reports {

// The registry report up to the viewer, to the devices given: the bands written, the
// registry's current record read back afterwards.
Outcome print_registry(Station& st, const Devices& devices, Delivery& delivery);

// PRT_REG with the devices given.
[[noreturn]] void run_registry(Station& st, const Devices& devices);

}  // namespace reports
}  // namespace kestrel
