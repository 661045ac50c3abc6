#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "exchange/import_plan.h"

// The parts of kestrel-csv's import that statements add to the CSV import: the rows that a
// registry holds already left out of the plans (import_held.cc), and the import of an OFX
// statement into the same plans, written by the same code (import_statement.cc).
namespace kestrel::exchange::import_detail {

// The transactions of a fund's registry as stored, in record order; a registry with no
// file has none. False, the reason reported on `err`, when it cannot be read.
bool read_registry(data::Service& files, const std::string& abbreviation,
                   std::vector<RegistryRecord>* out, std::ostream& err);

// Leaves out of each plan of a fund that exists the rows its registry holds already: a row
// is held when the registry has one with the same date, action, amount, shares and NAV;
// with n such rows in the plan and k in the registry, the last n - k stay. Plans left with
// no rows are dropped. *held counts the rows left out. False, the reason reported, when a
// registry cannot be read.
bool drop_held(Directory& directory, std::vector<FundPlan>& funds, std::size_t* held,
               std::ostream& err);

// The plans written, but for the rows the registries hold already (drop_held): *added and
// *held count them. The exit status, as write_plans'; a registry that cannot be read stops
// the import before anything is written.
int write_unheld(Env& env, const ImportOptions& options, Directory& directory,
                 std::vector<FundPlan>& funds, std::size_t* added, std::size_t* held,
                 std::ostream& err);

// The last line of a done import on options.out: the transactions added, held already and
// skipped.
void say_counts(const ImportOptions& options, std::size_t added, std::size_t held,
                std::size_t skipped);

// The import of an OFX statement read whole into `text`: its transactions checked into the
// plans of their funds, every problem reported on `err` as FILE: transaction FITID: reason
// and then nothing written; then the plans written as a transactions file's are. The exit
// status, as run_import's.
int import_statement(Env& env, const ImportOptions& options, const std::string& text,
                     std::ostream& err);

}  // namespace kestrel::exchange::import_detail
