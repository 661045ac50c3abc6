#pragma once

#include "program/station.h"
#include "reports/engine.h"

// The fund totals report: every fund in name order with its NAV, its shares and the value
// of the holding, and the total value of all holdings.
namespace kestrel {

// The main menu's "Totals": the fund totals report to the device of DEVICE_NAME, shown
// in the viewer when that is the console; ends by restarting the main menu.
[[noreturn]] void PRT_ACCOUNTS(Station& st);

namespace reports {

// The fund totals report up to the viewer, to the devices given; the ACCOUNTS record
// buffer holds again, afterwards, what it held before.
Outcome print_accounts(Station& st, const Devices& devices, Delivery& delivery);

// PRT_ACCOUNTS with the devices given.
[[noreturn]] void run_accounts(Station& st, const Devices& devices);

}  // namespace reports
}  // namespace kestrel
