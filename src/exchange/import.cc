#include "exchange/import.h"

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "data/error.h"
#include "exchange/csv_reader.h"
#include "exchange/import_plan.h"
#include "exchange/import_statement.h"
#include "exchange/ofx_statement.h"

namespace kestrel::exchange {
namespace {

using import_detail::Directory;
using import_detail::FundPlan;
using import_detail::Layout;
using import_detail::Problems;

// The import file, read in pieces: its first bytes to tell a statement from a CSV file,
// then the CSV text record by record as the rows are checked, so that a file of any size
// is never held whole. A failure to read it is kept, to be reported once.
class ImportFile {
 public:
  ImportFile(Env& env, std::string name) : env_(env), name_(std::move(name)) {}
  ~ImportFile() { close(); }
  ImportFile(const ImportFile&) = delete;
  ImportFile& operator=(const ImportFile&) = delete;

  // False, the reason reported, when it cannot be opened.
  bool open(std::ostream& err) {
    // The file named on the command line is the user's own: a link to it is followed here,
    // where the files of the data directory never are.
    std::string path = name_;
    if (char* resolved = ::realpath(name_.c_str(), nullptr)) {
      path = resolved;
      std::free(resolved);
    }
    bool read_only = false;
    fd_ = env_.open(path, false, &read_only);
    if (fd_ < 0) {
      err << "kestrel-csv: " << name_ << ": " << data::os_error_text(-fd_) << '\n';
      return false;
    }
    return true;
  }

  // Appends up to `max` bytes from `at` to *to: false at the end of the file, or when it
  // cannot be read (kept, for failed()).
  bool read(std::uint64_t at, std::string* to, std::size_t max) {
    if (os_error_ != 0) return false;
    const std::size_t before = to->size();
    to->resize(before + max);
    std::size_t got = 0;
    const OsError e = env_.pread(fd_, to->data() + before, max, at, &got);
    to->resize(before + (e.ok() ? got : 0));
    if (!e.ok()) os_error_ = e.code;
    return e.ok() && got > 0;
  }

  // The text from its start, piece by piece.
  CsvSource source() {
    return [this, at = std::uint64_t{0}](std::string* to, std::size_t max) mutable {
      const std::size_t before = to->size();
      const bool more = read(at, to, max);
      at += to->size() - before;
      return more;
    };
  }

  // The first bytes, as many as tell whether the text is a statement (its start after a
  // byte order mark and white space), or all of them when `whole`.
  std::string head(bool whole) {
    std::string text;
    constexpr std::size_t kHeadPiece = 64 * 1024;
    while (read(text.size(), &text, kHeadPiece)) {
      if (whole) continue;
      std::string_view t = text;
      if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
      if (trim_left(t).size() >= kLongestStart) break;
    }
    return text;
  }

  void close() {
    if (fd_ >= 0) env_.close(fd_);
    fd_ = -1;
  }

  // A failure to read it, reported; false when there was none.
  bool failed(std::ostream& err) const {
    if (os_error_ == 0) return false;
    err << "kestrel-csv: " << name_ << ": " << data::os_error_text(os_error_) << '\n';
    return true;
  }

 private:
  // The longest start that marks a statement (OFXHEADER).
  static constexpr std::size_t kLongestStart = 9;

  Env& env_;
  std::string name_;
  int fd_ = -1;
  int os_error_ = 0;
};

// Whether the file's name says it is a statement (.ofx, .qfx in any case). Its content
// decides how it is read; the name only tells which fault to report of a file that is
// neither.
bool named_as_statement(std::string_view file) {
  const std::string end = to_upper(file.substr(file.size() < 4 ? 0 : file.size() - 4));
  return end == ".OFX" || end == ".QFX";
}

bool csv_header_reads(ImportFile& file) {
  std::ostringstream ignored;
  Problems problems(ignored, {});
  CsvReader reader(file.source());
  CsvRecord header;
  Layout layout;
  return reader.next(&header) && import_detail::read_header(header, problems, &layout);
}

// The import: the file read and checked whole into the plans of its funds, and only then,
// when no row was bad and it was read to its end, the directory written from them.
int import_file(Env& env, const ImportOptions& options, std::ostream& err) {
  const std::string dir = options.directory.empty() ? "." : options.directory;
  if (!env.directory_exists(dir)) {
    err << "kestrel-csv: " << dir << ": no such directory\n";
    return 1;
  }
  const DayNumber today = (options.clock ? *options.clock : system_clock()).today();
  ImportFile file(env, options.file);
  if (!file.open(err)) return 1;
  std::string head = file.head(false);
  if (file.failed(err)) return 1;
  if (looks_like_ofx(head)) {
    head = file.head(true);
    if (file.failed(err)) return 1;
    file.close();
    return import_detail::import_statement(env, options, head, err);
  }
  head = std::string();
  if (named_as_statement(options.file) && !csv_header_reads(file)) {
    if (file.failed(err)) return 1;
    err << options.file
        << ": not an OFX statement (it starts with neither OFXHEADER, <?xml nor <OFX>), nor a "
           "CSV file with the header of transactions.csv or funds.csv\n"
        << "kestrel-csv: " << options.file << ": nothing imported\n";
    return 1;
  }
  if (!options.security_funds.empty()) {
    err << "kestrel-csv: " << options.file
        << ": --fund is for OFX statements, and this is a "
           "CSV file\n";
    return 1;
  }
  Problems problems(err, options.file);
  CsvReader reader(file.source());
  CsvRecord header;
  Layout layout;
  const bool has_header = reader.next(&header);
  if (file.failed(err)) return 1;
  if (!has_header) {
    problems.add(1, "header", "the file is empty (no header)");
    problems.finish();
    return 1;
  }
  if (!import_detail::read_header(header, problems, &layout)) {
    problems.finish();
    return 1;
  }
  Directory directory(env, options.directory);
  if (!import_detail::open_accounts(directory, err)) return 1;
  // The rows' problems are said once the file was read to its end: a file that cannot be
  // read is said as such alone, as though it were read whole before any row was checked.
  std::ostringstream said_later;
  Problems row_problems(said_later, options.file);
  if (directory.accounts.is_open())
    directory.counter_when_read = directory.accounts.state().counter;
  std::vector<FundPlan> funds;
  try {
    funds = import_detail::read_plans(reader, layout, directory.accounts, row_problems, today);
  } catch (...) {
    err << said_later.str();
    throw;
  }
  if (file.failed(err)) return 1;
  file.close();  // its descriptor free again for the registries
  if (row_problems.count() > 0) {
    row_problems.finish();
    err << said_later.str();
    return 1;
  }
  if (!options.skip_held || layout.kind != import_detail::Kind::kTransactions)
    return import_detail::write_plans(env, options, directory, layout.kind, funds, err);
  std::size_t added = 0;
  std::size_t held = 0;
  if (import_detail::write_unheld(env, options, directory, funds, &added, &held, err) != 0)
    return 1;
  import_detail::say_counts(options, added, held, 0);
  return 0;
}

}  // namespace

int run_import(Env& env, const ImportOptions& options, std::ostream& err) {
  try {
    return import_file(env, options, err);
  } catch (const data::Halt& h) {
    err << "kestrel-csv: " << import_detail::failure(h.where(), h.code(), h.os_code()) << '\n';
    return 1;
  }
}

}  // namespace kestrel::exchange
