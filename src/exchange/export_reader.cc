#include "exchange/export_reader.h"

#include "core/cp437.h"
#include "core/text.h"
#include "data/rebuild_and_share.h"

namespace kestrel::exchange {
namespace {

bool opened(int code) {
  // A file the host lets this station read only is read all the same.
  return code == data::kOk || code == data::kReadOnly;
}

}  // namespace

ExportReader::ExportReader(Env& env, const std::string& directory)
    : service_(env, directory),
      accounts_(service_, "ACCOUNTS.DAT"),
      registry_(service_, "REGISTRY.DAT") {}

std::string ExportReader::failure(const std::string& name, const data::Status& status) const {
  std::string text = path(name) + ": " + std::string(status.text()) + " (error " +
                     std::to_string(status.code()) + ")";
  if (status.os_error() != 0) text += ": " + data::os_error_text(status.os_error());
  return text;
}

// Opens a file for reading as a station opens it: shared, after rebuilding its keys when
// they must be (which needs the file to itself). *missing when there is no such file.
template <typename R>
bool ExportReader::open_file(data::Table<R>& t, bool* missing, std::string* error) {
  *missing = false;
  const data::Status shared = t.open(data::Sharing::kShared);
  if (opened(shared.code())) return true;
  if (shared.is(data::kFileNotFound)) {
    *missing = true;
    return true;
  }
  if (shared.is(data::kFileLocked)) {
    *error = path(t.name()) +
             ": another station has the file to itself (rebuilding its keys); export again "
             "in a moment";
    return false;
  }
  if (!shared.is(data::kRebuildKeys)) {
    *error = failure(t.name(), shared);
    return false;
  }
  const data::Status exclusive = t.open(data::Sharing::kExclusive);
  if (exclusive.is(data::kFileLocked)) {
    *error = path(t.name()) +
             ": its key files must be rebuilt, which needs the file to itself, and another "
             "station has it open; export again once no station uses it";
    return false;
  }
  if (!exclusive.ok()) {
    *error = failure(t.name(), exclusive);
    return false;
  }
  const data::Status again = data::rebuild_and_share(t);
  if (opened(again.code())) return true;
  *error = failure(t.name(), again);
  return false;
}

bool ExportReader::read_funds(std::vector<ExportFund>* funds, std::string* error) {
  const std::string& dir = service_.directory();
  if (!service_.env().directory_exists(dir.empty() ? "." : dir)) {
    *error = (dir.empty() ? "." : dir) + ": no such directory";
    return false;
  }
  bool missing = false;
  if (!open_file(accounts_, &missing, error)) return false;
  if (missing) {
    *error = path(accounts_.name()) + ": no such file (no data directory of the program)";
    return false;
  }
  for (int pass = 0;; ++pass) {
    const std::uint64_t before = accounts_.state().counter;
    funds->clear();
    (void)accounts_.position(data::Start::key(data::AccountRecord::kAccountKey));
    data::Status step = accounts_.next();
    for (; step.ok(); step = accounts_.next()) {
      ExportFund f;
      f.rec = accounts_.rec;
      // Code 0 shows as a blank: trailing ones go with the blanks.
      f.name = trim_right(cp437_to_utf8(f.rec.name.clipped()));
      f.abbreviation = trim_right(cp437_to_utf8(f.rec.abbreviation.clipped()));
      funds->push_back(std::move(f));
    }
    if (!step.is(data::kRecordNotAvailable)) {
      *error = failure(accounts_.name(), step);
      (void)accounts_.close();
      return false;
    }
    if (accounts_.state().counter == before || pass + 1 == kPasses) break;
  }
  (void)accounts_.close();
  return true;
}

bool ExportReader::open_registry(const ExportFund& fund, std::string* error) {
  const std::string_view name = fund.rec.abbreviation.clipped();
  // No abbreviation names no file: the fund has no transactions.
  if (name.empty()) return true;
  // The registry is a file of the data directory named by the abbreviation, as the fund
  // form makes it: an abbreviation that would lead elsewhere is refused.
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    *error = path("ACCOUNTS.DAT") + ": the fund \"" + fund.name +
             "\" has an abbreviation that names no registry file";
    return false;
  }
  registry_.set_name(std::string(name));
  bool missing = false;  // no registry file: nothing is open, and no transactions
  return open_file(registry_, &missing, error);
}

}  // namespace kestrel::exchange
