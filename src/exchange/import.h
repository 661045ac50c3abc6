#pragma once

#include <iosfwd>
#include <map>
#include <string>

#include "platform/clock.h"
#include "platform/env.h"

// kestrel-csv import: rows of a CSV file added to the funds and registries of a data
// directory, through the same holds and update sequence as the program's forms.
namespace kestrel::exchange {

struct ImportOptions {
  std::string directory = ".";  // the data directory
  std::string file;             // the CSV file to read
  bool progress = false;        // draw a progress bar on `err` (it is a terminal)
  // Today, for the transactions that set their fund's NAV; nullptr: the host's clock.
  Clock* clock = nullptr;
  // What a done import says (the funds an OFX statement made, the counts of transactions
  // added, held already and skipped); nullptr: nothing.
  std::ostream* out = nullptr;
  // A CSV file's transactions that a registry holds already are left out, as a
  // statement's always are (import_statement.h).
  bool skip_held = false;
  // --fund SECID=ABBREVIATION: the fund of a security of an OFX statement, by its id.
  std::map<std::string, std::string> security_funds;
};

// Checks the whole file first and writes nothing when any row is bad: each bad row is
// reported on `err` as FILE:LINE: column: reason. Returns the exit status: 0 done, 1 bad
// input or a file that could not be written.
//
// The file has the header of transactions.csv (abbreviation, name, date, action, amount,
// nav, shares, in any order) or that of funds.csv (name, abbreviation, nav; marker, shares
// and value are read past). Column names and actions are read in any case.
//
// Transactions: an empty nav or shares is worked out as the transaction form does (a NAV
// given: shares = amount / NAV; else shares = given: NAV = amount / shares); a withdrawal's
// amount and shares are stored negative. A fund that does not exist (by abbreviation) is
// created from the row's name and abbreviation, as the fund form creates one. Each fund's
// NAV and marker then follow its transactions as the form leaves them (one dated today,
// or the first of its registry, sets the NAV), and its shares are its registry's total,
// as the registry browser leaves them.
//
// Funds: a new abbreviation adds the fund with its NAV (marker blank, no shares); one that
// exists has its NAV set as the NAV window sets it (the marker follows); an empty nav
// leaves it alone.
//
// A registry that no other station has open is written in bulk: opened exclusively, the
// records appended with one sync, the keys rebuilt (data/bulk_add.h). One that another
// station has open gets the durable adds of the update sequence, one by one. One that
// another station holds exclusively, or whose keys must be rebuilt while another station
// has it open, stops the import before anything is written.
// A file whose content is an OFX (or QFX) statement is imported as one: each security is
// the fund of its ticker (or of --fund), and its purchases, sales and reinvestments become
// the rows of that fund, written as a CSV file's are (import_statement.h).
int run_import(Env& env, const ImportOptions& options, std::ostream& err);

}  // namespace kestrel::exchange
