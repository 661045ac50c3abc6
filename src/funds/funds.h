#pragma once

#include "domain/fund_names.h"
#include "program/station.h"

// The fund accounts: the fund list, the fund form, the NAV updates and the fund picker.
namespace kestrel {

// The fund list (the main menu's "Set Up Funds").
void ACCOUNT_T(Station& st);

// The returns of every fund over all their history, a line each and the total, from the
// fund list (Ctrl-R); Enter on a fund shows its returns window.
void RETURNS_LIST(Station& st);

// The fund picker: Request::kSelect picks a fund (kDone afterwards, the fund in the record
// buffer; kSelect when none was picked); other requests only manage the funds.
void FUND_TAB(Station& st);

// The NAV updates of the fund in the ACCOUNTS record buffer (read by record number):
// the window of the fund list and the one-line prompt of the registry browser.
void UP_NAV(Station& st);
void LTLENAV(Station& st);

// The fund form: adds (Request::kAdd), changes (kChange) or deletes (kDelete) the fund in
// the ACCOUNTS record buffer; kDone afterwards when it did so.
void ACCOUNT_UP(Station& st);

// The abbreviation as it is stored, and whether it names a usable registry file.
using domain::fixed_abbreviation;
using domain::registry_name_usable;

// Removes a fund's registry: the files the service lists for it (data file, key files
// and the service's other files of it), through the station's Env. Nothing else of the
// directory, whatever its name: never a pattern, a path or a command.
void remove_registry_files(const data::Service& files,
                           const data::Table<data::RegistryRecord>& registry);

}  // namespace kestrel
