#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/records.h"
#include "data/service.h"
#include "data/table.h"

// The data directory as the export reads it: the funds in the order of their name key,
// then each fund's registry in date order, through the same shared opens as a station.
// A station changing a file meanwhile makes the pass over that file run again, so that
// what is written is one state of each file.
namespace kestrel::exchange {

struct ExportFund {
  data::AccountRecord rec;
  std::string name;          // UTF-8, without trailing blanks
  std::string abbreviation;  // UTF-8, without trailing blanks
};

class ExportReader {
 public:
  ExportReader(Env& env, const std::string& directory);

  // Reads every fund; false with the reason in *error (the directory or ACCOUNTS.DAT
  // cannot be read).
  [[nodiscard]] bool read_funds(std::vector<ExportFund>* funds, std::string* error);

  // Reads the fund's registry in date order: start() before each pass, visit(rec) for
  // each transaction. A fund without a registry file has no transactions. False with the
  // reason in *error when the registry cannot be opened; damage found while reading
  // throws data::Halt.
  template <typename Start, typename Visit>
  [[nodiscard]] bool read_registry(const ExportFund& fund, Start&& start, Visit&& visit,
                                   std::string* error) {
    if (!open_registry(fund, error)) return false;
    if (!registry_.is_open()) {
      start();
      return true;
    }
    for (int pass = 0;; ++pass) {
      const std::uint64_t before = registry_.state().counter;
      start();
      (void)registry_.position(data::Start::key(data::RegistryRecord::kRegistryKey));
      data::Status step = registry_.next();
      for (; step.ok(); step = registry_.next())
        visit(static_cast<const data::RegistryRecord&>(registry_.rec));
      if (!step.is(data::kRecordNotAvailable)) {
        *error = failure(registry_.name(), step);
        (void)registry_.close();
        return false;
      }
      if (registry_.state().counter == before || pass + 1 == kPasses) break;
    }
    (void)registry_.close();
    return true;
  }

  // A file of the directory as messages name it.
  [[nodiscard]] std::string path(const std::string& name) const { return service_.path(name); }

 private:
  // Passes over a file before the export takes what the last one read: a station that
  // writes without pause must not stop the export.
  static constexpr int kPasses = 5;

  template <typename R>
  bool open_file(data::Table<R>& t, bool* missing, std::string* error);
  bool open_registry(const ExportFund& fund, std::string* error);
  [[nodiscard]] std::string failure(const std::string& name, const data::Status& status) const;

  data::Service service_;
  data::Table<data::AccountRecord> accounts_;
  data::Table<data::RegistryRecord> registry_;
};

}  // namespace kestrel::exchange
