#pragma once

#include <string_view>

#include "program/station.h"

// The fund prompts: the one-line prompt of Access Fund and of the registry report, and the
// fund picked by the picker in select mode, as the transaction-type form asks for it too.
namespace kestrel {

// The picker in select mode, opened at SELECTED_FUND (or the fund that follows that
// name): true when a fund was picked (it is in the ACCOUNTS buffer, SELECTED_FUND names
// it); false when the picker was left without a choice, or there is no picker.
bool pick_fund(Station& st);

// The fields of a form that asks for a fund and then opens its registry.
struct FundFields {
  int start = 0;  // the control field before them: Esc there returns
  int fund = 0;   // the fund's field: the picker opens there
  int open = 0;   // the control field after them: the registry opened, restart at the target
};

// The entry loop of such a form (its screen open, its fields bound): Esc at the start and a
// picker left without a choice return to the caller (the main menu); at the last field the
// fund's registry is opened and the program restarts at `target`, or returns when the
// registry cannot be opened yet. The form's other fields need no check.
void run_fund_fields(Station& st, Procedure target, const FundFields& fields);

// The one-line fund prompt: the fund picked, its registry opened, the program restarts at
// `target` (the registry browser, the registry report). Returns to the caller (the main
// menu) when the user gives up or the registry cannot be opened yet. `help` is the help
// topic of the prompt and of the picker it opens (none: F1 beeps there).
void run_fund_prompt(Station& st, Procedure target, std::string_view help = {});

}  // namespace kestrel
