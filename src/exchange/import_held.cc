// The transactions that a registry holds already, left out of an import's plans.
#include <map>
#include <ostream>
#include <tuple>

#include "data/rebuild_and_share.h"
#include "exchange/import_statement.h"

namespace kestrel::exchange::import_detail {
namespace {

// A transaction by the fields that make it the same one.
using Key = std::tuple<DayNumber, std::string, std::int64_t, std::int64_t, std::int64_t>;

Key key_of(const RegistryRecord& r) {
  return {r.date, std::string(r.action.view()), r.transaction.units(), r.shares.units(),
          r.nav.units()};
}

}  // namespace

bool read_registry(data::Service& files, const std::string& abbreviation,
                   std::vector<RegistryRecord>* out, std::ostream& err) {
  data::Table<RegistryRecord> t(files, abbreviation);
  data::Status status = t.open(data::Sharing::kShared);
  if (status.is(data::kFileNotFound)) return true;
  if (status.is(data::kRebuildKeys)) {
    // Its records are read in record order, which needs no keys; its keys are rebuilt
    // when it is written.
    status = t.open(data::Sharing::kExclusive);
    if (status.ok()) status = data::rebuild_and_share(t);
  }
  if (status.is(data::kFileLocked)) {
    err << "kestrel-csv: " << files.path(t.name())
        << ": another station has the registry to itself, and the import must read it first; "
           "import again once it is done\n";
    return false;
  }
  if (!status.ok()) {
    err << "kestrel-csv: " << failure(files.path(t.name()), status.code(), status.os_error())
        << '\n';
    return false;
  }
  (void)t.position(data::Start::records());
  while (t.next().ok())
    out->push_back(t.rec);
  (void)t.close();
  return true;
}

bool drop_held(Directory& directory, std::vector<FundPlan>& funds, std::size_t* held,
               std::ostream& err) {
  std::vector<FundPlan> kept;
  for (FundPlan& f : funds) {
    if (f.exists) {
      std::vector<RegistryRecord> stored;
      if (!read_registry(directory.files, f.abbreviation, &stored, err)) return false;
      std::map<Key, std::size_t> in_registry;
      for (const RegistryRecord& r : stored)
        ++in_registry[key_of(r)];
      // The first k of the plan's n alike rows are the registry's k; the rest are new.
      PlanRows rows;
      for (const RegistryRecord& r : f.rows) {
        const auto it = in_registry.find(key_of(r));
        if (it != in_registry.end() && it->second > 0) {
          --it->second;
          ++*held;
        } else {
          rows.push_back(r);
        }
      }
      f.rows = std::move(rows);
    }
    if (!f.rows.empty()) kept.push_back(std::move(f));
  }
  funds = std::move(kept);
  return true;
}

int write_unheld(Env& env, const ImportOptions& options, Directory& directory,
                 std::vector<FundPlan>& funds, std::size_t* added, std::size_t* held,
                 std::ostream& err) {
  std::size_t rows = 0;
  for (const FundPlan& f : funds)
    rows += f.rows.size();
  if (!drop_held(directory, funds, held, err)) {
    err << "kestrel-csv: " << options.file << ": nothing imported\n";
    return 1;
  }
  *added = rows - *held;
  if (funds.empty()) return 0;  // nothing new: nothing written
  return write_plans(env, options, directory, Kind::kTransactions, funds, err);
}

void say_counts(const ImportOptions& options, std::size_t added, std::size_t held,
                std::size_t skipped) {
  if (!options.out) return;
  *options.out << "kestrel-csv: " << options.file << ": " << added
               << (added == 1 ? " transaction" : " transactions") << " added, " << held
               << " held already, " << skipped << " skipped\n";
}

}  // namespace kestrel::exchange::import_detail
