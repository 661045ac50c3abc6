#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.h"
#include "core/text.h"
#include "data/records.h"
#include "data/service.h"
#include "data/table.h"
#include "domain/transaction_rules.h"
#include "exchange/csv_reader.h"
#include "exchange/import.h"
#include "exchange/plan_rows.h"

// The parts of kestrel-csv's import: the file's rows read and checked into a plan for each
// fund (import_rows.cc), then the registries and ACCOUNTS checked and written from the
// plans (import_write.cc); run_import (import.cc) runs the two.
namespace kestrel::exchange::import_detail {

using data::AccountRecord;
using data::RegistryRecord;
using domain::Nav;

// ---- reporting ----------------------------------------------------------------------------

// Problems listed before the rest are only counted.
constexpr std::size_t kShownProblems = 50;

// The bad rows of the file, as FILE:LINE: column: reason.
class Problems {
 public:
  Problems(std::ostream& err, std::string file) : err_(err), file_(std::move(file)) {}

  void add(std::size_t line, std::string_view column, std::string_view reason) {
    if (count_++ < kShownProblems)
      err_ << file_ << ':' << line << ": " << terminal_safe(column) << ": " << terminal_safe(reason)
           << '\n';
  }
  // A problem that no line of the file names (a transaction of a statement): FILE: where:
  // reason.
  void add(std::string_view where, std::string_view reason) {
    if (count_++ < kShownProblems)
      err_ << file_ << ": " << terminal_safe(where) << ": " << terminal_safe(reason) << '\n';
  }
  [[nodiscard]] std::size_t count() const { return count_; }
  // The line that counts the problems not shown, and what became of the import.
  void finish() {
    if (count_ > kShownProblems)
      err_ << file_ << ": " << count_ - kShownProblems << " more not shown\n";
    err_ << "kestrel-csv: " << file_ << ": nothing imported\n";
  }

 private:
  std::ostream& err_;
  std::string file_;
  std::size_t count_ = 0;
};

// A failure of the file at `where`: the program's error text and code, and the system's.
std::string failure(std::string_view where, int code, int os_code);

// ---- the file's columns -------------------------------------------------------------------

enum class Kind { kTransactions, kFunds };

enum Column : std::size_t {
  kAbbreviation,
  kName,
  kDate,
  kAction,
  kAmount,
  kNav,
  kShares,
  kColumnCount
};
constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "abbreviation", "name", "date", "action", "amount", "nav", "shares"};
// The columns of funds.csv beside name, abbreviation and nav: the marker and the shares
// are read when given, so that an exported directory comes back as it was; the value,
// which they make, is read past.
constexpr std::string_view kMarker = "marker";
constexpr std::string_view kValue = "value";

// Where each column is in the rows; npos: not there.
struct Layout {
  Kind kind = Kind::kTransactions;
  std::array<std::size_t, kColumnCount> at{};
  std::size_t marker = std::string::npos;  // funds.csv only
  std::vector<std::string> names;          // of every field, as the header gives them
};

// ---- what the import will write -----------------------------------------------------------

// How a fund's registry is written.
enum class Access {
  kMissing,    // no registry file yet: created, then written in bulk
  kExclusive,  // open here alone: written in bulk
  kShared,     // open at another station too: the update sequence's adds
};

struct FundPlan {
  std::string abbreviation;  // as stored, or (a new fund) fixed as the fund form fixes it
  std::string name;          // a new fund's, code page 437
  std::string name_text;     // and as the file gives it
  std::size_t line = 0;      // where the file first names the fund
  bool exists = false;
  data::RecordNumber record = 0;  // in ACCOUNTS, with its slot's generation
  std::uint32_t generation = 0;
  // Transactions: the rows in the order of the file, their shares.
  PlanRows rows;
  // funds.csv: the NAV, the marker (code page 437) and the shares given.
  std::optional<Nav> nav;
  std::optional<std::string> marker;
  std::optional<Decimal<13, 3>> shares;
  // The registry, opened while the file is checked and kept open until it is written.
  std::unique_ptr<data::Table<RegistryRecord>> registry;
  Access access = Access::kMissing;
  bool rebuild_first = false;  // its keys must be rebuilt (it is open here alone)
};

// The data directory being imported into: its files, and ACCOUNTS, which is open shared
// while the rows are read (they find the funds that exist in it) and written.
struct Directory {
  Directory(Env& env, const std::string& path)
      : files(env, path), accounts(files, "ACCOUNTS.DAT") {}

  data::Service files;
  data::Table<AccountRecord> accounts;
  // ACCOUNTS's change counter before the rows were read, when it was open then: the funds
  // the rows found are still all there are while it stands.
  std::optional<std::uint64_t> counter_when_read;
};

// ---- reading the file (import_rows.cc) ----------------------------------------------------

// Reads the header: false when it does not make the rows readable (each reason reported).
bool read_header(const CsvRecord& header, Problems& problems, Layout* layout);

// Fills in the plan of the fund of the (fixed) abbreviation when ACCOUNTS has one: found
// by its abbreviation in any letter case, with its record number and generation. False
// when there is none.
bool find_stored_fund(data::Table<AccountRecord>& accounts, const std::string& fixed,
                      FundPlan* plan);

// Reads the rows after the header into the plans of the funds they name, in the order the
// file first names them. Each bad row is reported to `problems` and left out of the plans.
// Two-digit years are read in the window of `today`.
std::vector<FundPlan> read_plans(CsvReader& reader, const Layout& layout,
                                 data::Table<AccountRecord>& accounts, Problems& problems,
                                 DayNumber today);

// ---- checking and writing the directory (import_write.cc) ---------------------------------

// Opens ACCOUNTS shared, as a station opens it (its keys rebuilt first when they must be
// and no station has it open); a directory without one gets it once the file checked
// out. False, the reason reported on `err`, when the import cannot go on.
bool open_accounts(Directory& directory, std::ostream& err);

// Writes the plans of a file that checked out, of the layout's kind: 0 done, 1 when
// anything could not be written (each reported on `err`). A transactions file's registries
// are all checked first: one that cannot be written stops the import before anything is.
int write_plans(Env& env, const ImportOptions& options, Directory& directory, Kind kind,
                std::vector<FundPlan>& funds, std::ostream& err);

}  // namespace kestrel::exchange::import_detail
