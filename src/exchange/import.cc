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

// The whole of the import file; false, the reason reported, when it cannot be read.
bool read_whole_file(Env& env, const std::string& file, std::ostream& err, std::string* text) {
  // The file named on the command line is the user's own: a link to it is followed here,
  // where the files of the data directory never are.
  std::string path = file;
  if (char* resolved = ::realpath(file.c_str(), nullptr)) {
    path = resolved;
    std::free(resolved);
  }
  bool read_only = false;
  const int fd = env.open(path, false, &read_only);
  if (fd < 0) {
    err << "kestrel-csv: " << file << ": " << data::os_error_text(-fd) << '\n';
    return false;
  }
  std::uint64_t size = 0;
  OsError e = env.file_size(fd, &size);
  if (e.ok()) {
    text->resize(size);
    std::size_t got = 0;
    e = env.pread(fd, text->data(), text->size(), 0, &got);
    text->resize(got);
  }
  env.close(fd);
  if (!e.ok()) {
    err << "kestrel-csv: " << file << ": " << data::os_error_text(e.code) << '\n';
    return false;
  }
  return true;
}

// Whether the file's name says it is a statement (.ofx, .qfx in any case). Its content
// decides how it is read; the name only tells which fault to report of a file that is
// neither.
bool named_as_statement(std::string_view file) {
  const std::string end = to_upper(file.substr(file.size() < 4 ? 0 : file.size() - 4));
  return end == ".OFX" || end == ".QFX";
}

bool csv_header_reads(const std::string& text) {
  std::ostringstream ignored;
  Problems problems(ignored, {});
  CsvReader reader(text);
  CsvRecord header;
  Layout layout;
  return reader.next(&header) && import_detail::read_header(header, problems, &layout);
}

// The import: the file read and checked whole into the plans of its funds, and only then,
// when no row was bad, the directory written from them.
int import_file(Env& env, const ImportOptions& options, std::ostream& err) {
  const std::string dir = options.directory.empty() ? "." : options.directory;
  if (!env.directory_exists(dir)) {
    err << "kestrel-csv: " << dir << ": no such directory\n";
    return 1;
  }
  std::string text;
  if (!read_whole_file(env, options.file, err, &text)) return 1;
  if (looks_like_ofx(text)) return import_detail::import_statement(env, options, text, err);
  if (named_as_statement(options.file) && !csv_header_reads(text)) {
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
  CsvReader reader(text);
  CsvRecord header;
  Layout layout;
  if (!reader.next(&header)) {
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
  std::vector<FundPlan> funds =
      import_detail::read_plans(reader, layout, directory.accounts, problems,
                                (options.clock ? *options.clock : system_clock()).today());
  if (problems.count() > 0) {
    problems.finish();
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
