#pragma once

#include <string>
#include <vector>

#include "core/date.h"
#include "exchange/export_output.h"
#include "exchange/export_reader.h"

// kestrel-csv export --journal: the funds and their transactions as a plain-text
// accounting journal that hledger and ledger read.
//
// Each fund's shares are a commodity named by its abbreviation, held in the account
// Assets:Funds:ABBREVIATION. Each transaction is an entry of its date that moves the
// shares against Assets:Cash (a deposit, a withdrawal) or against the fund's income
// account, Income:Interest:ABBREVIATION or Income:Capital gains:ABBREVIATION (interest
// and capital gains, reinvested: no money of the investor's), at the transaction's NAV (`@ $NAV`), or at its amount as a
// total price (`@@ $AMOUNT`) where the amount is not exactly shares times NAV, so that
// every entry balances exactly. The fund's value is its stored shares (those of the fund
// list) times its NAV: where they differ from the sum of the registry's shares, an entry
// of today moves the difference from Equity:Share adjustments. A price directive of today
// gives each fund's NAV, so that `hledger balance --value=end` shows each fund's value.
// Every account and commodity is declared before the entries.
//
// The program rounds a value on a half cent away from zero; hledger rounds it to even
// (0.500 shares at $0.01 would show $0.00). For such a fund alone the price is written a
// ten-trillionth of a dollar further from zero than the NAV: the value is no longer on
// the half cent, and both tools round it to the cent the program shows.
namespace kestrel::exchange {

// Writes the journal to `out`; false with the reason in *error when a registry cannot
// be read. `today` dates the prices and the share adjustments.
[[nodiscard]] bool write_journal(ExportReader& reader, const std::vector<ExportFund>& funds,
                                 DayNumber today, ExportOutput& out, std::string* error);

}  // namespace kestrel::exchange
