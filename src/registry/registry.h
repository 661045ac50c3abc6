#pragma once

#include "program/open_file.h"
#include "program/station.h"

// The registry of a fund: the fund prompt and the opening of the fund's registry, the
// registry browser with its breakdown, and the transaction form.
namespace kestrel {

// The main menu's "Access Fund": the one-line fund prompt with the picker; a fund picked
// and its registry opened, the program restarts at the registry browser. Returns to the
// main menu when the user gives up or the registry cannot be opened.
void GET_F_FORM(Station& st);

// The registry browser: the fund's transactions in date order, fourteen a page, and the
// fund's breakdown. Expects the fund in the ACCOUNTS buffer and its registry open; ends
// by storing the fund's total shares and restarting the main menu.
void REG_TABLE(Station& st);

// The transaction form: adds (Request::kAdd), changes (kChange) or deletes (kDelete) the
// transaction in the REGISTRY record buffer, keeping the fund's NAV and marker current;
// kDone afterwards when it did so (after an add the registry's current record is the new
// transaction), unchanged when the user left without writing.
void REG_UP(Station& st);

}  // namespace kestrel
