#include "exchange/export_reader.h"

#include "core/cp437.h"
#include "core/text.h"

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

std::string ExportReader::failure(const std::string& name, int code, int os_code) const {
  std::string text = path(name) + ": " + std::string(data::error_text(code)) + " (error " +
                     std::to_string(code) + ")";
  if (os_code != 0) text += ": " + data::os_error_text(os_code);
  return text;
}

// Opens a file for reading as a station opens it: shared, after rebuilding its keys when
// they must be (which needs the file to itself). *missing when there is no such file.
template <typename R>
bool ExportReader::open_file(data::Table<R>& t, bool* missing, std::string* error) {
  *missing = false;
  t.open_shared();
  if (opened(t.error())) return true;
  if (t.error() == data::kFileNotFound) {
    *missing = true;
    return true;
  }
  if (t.error() == data::kFileLocked) {
    *error = path(t.name()) +
             ": another station has the file to itself (rebuilding its keys); export again "
             "in a moment";
    return false;
  }
  if (t.error() != data::kRebuildKeys) {
    *error = failure(t.name(), t.error(), t.os_error());
    return false;
  }
  t.open_exclusive();
  if (t.error() == data::kFileLocked) {
    *error = path(t.name()) +
             ": its key files must be rebuilt, which needs the file to itself, and another "
             "station has it open; export again once no station uses it";
    return false;
  }
  if (t.error() != data::kOk) {
    *error = failure(t.name(), t.error(), t.os_error());
    return false;
  }
  t.rebuild_keys();
  const int code = t.error(), os_code = t.os_error();
  t.close();
  if (code != data::kOk) {
    *error = failure(t.name(), code, os_code);
    return false;
  }
  t.open_shared();
  if (opened(t.error())) return true;
  *error = failure(t.name(), t.error(), t.os_error());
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
    const std::uint64_t before = accounts_.change_counter();
    funds->clear();
    accounts_.set_order(data::AccountRecord::kAccountKey);
    for (accounts_.next(); accounts_.error() == data::kOk; accounts_.next()) {
      ExportFund f;
      f.rec = accounts_.rec;
      // Code 0 shows as a blank: trailing ones go with the blanks.
      f.name = trim_right(cp437_to_utf8(f.rec.name.clipped()));
      f.abbreviation = trim_right(cp437_to_utf8(f.rec.abbreviation.clipped()));
      funds->push_back(std::move(f));
    }
    if (accounts_.error() != data::kRecordNotAvailable) {
      *error = failure(accounts_.name(), accounts_.error(), accounts_.os_error());
      accounts_.close();
      return false;
    }
    if (accounts_.change_counter() == before || pass + 1 == kPasses) break;
  }
  accounts_.close();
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
