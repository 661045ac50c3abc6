#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/env.h"

// kestrel-csv export: the funds and the transactions of a data directory as CSV files
// (funds.csv, transactions.csv), or as one plain-text accounting journal.
namespace kestrel::exchange {

enum class ExportTable { kFunds, kTransactions };

struct ExportOptions {
  std::string directory = ".";  // the data directory
  std::string output = ".";     // the folder the files are written to; "-": `out`
  // One table only; nothing: both (required with output "-", unless journal).
  std::optional<ExportTable> table;
  bool journal = false;  // the journal instead of the CSV files
};

// The file names in the output folder.
inline constexpr const char* kFundsFile = "funds.csv";
inline constexpr const char* kTransactionsFile = "transactions.csv";
inline constexpr const char* kJournalFile = "kestrel.journal";

// Writes every file or none: a file that cannot be read, or an output that cannot be
// written, is reported on `err` and leaves the output folder as it was. `clock` dates the
// journal's prices. Returns the exit status: 0 done, 1 a failed file.
int run_export(Env& env, Clock& clock, const ExportOptions& options, std::ostream& out,
               std::ostream& err);

}  // namespace kestrel::exchange
