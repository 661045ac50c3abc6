#pragma once

#include "program/station.h"
#include "reports/engine.h"

// The transaction-type report: the selection form of the main menu's "Breakdowns" (fund,
// transaction type, date range) and the report of the fund's transactions of that type
// dated within the range, with the sum of their amounts.
namespace kestrel {

// The main menu's "Breakdowns": the selection form with the fund picker, the type menu
// and the two dates, all kept between uses. Gone through to its end, the fund's registry
// is opened and the program restarts at the report; returns to the main menu when the
// user gives up or the registry cannot be opened.
void GET_SORT(Station& st);

// The transaction-type report of the fund in the ACCOUNTS buffer, whose registry is open,
// for REPORT_ACTION between REPORT_START and REPORT_END, to the device of DEVICE_NAME;
// ends by restarting the main menu.
[[noreturn]] void SORT_EM(Station& st);

namespace reports {

// The transaction-type report up to the viewer, to the devices given: the bands written,
// the registry's current record read back afterwards.
Outcome print_sort(Station& st, const Devices& devices, Delivery& delivery);

// SORT_EM with the devices given.
[[noreturn]] void run_sort(Station& st, const Devices& devices);

}  // namespace reports
}  // namespace kestrel
