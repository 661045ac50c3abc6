/*
 * Runs the export from the data directory to finished CSV files or a journal. run_export() reads
 * the funds first, then has a writer format rows into the text buffer of an ExportOutput, which
 * spills large text to a temporary file on the way. Once the writing has succeeded, the outputs
 * are all finished and then all committed. An early return or a data::Halt destroys the outputs,
 * and those not yet committed take their temporary files with them.
 */
#include "exchange/export.h"

#include <array>
#include <memory>
#include <ostream>
#include <vector>

#include "core/cp437.h"
#include "data/error.h"
#include "domain/fund_value.h"
#include "exchange/csv_writer.h"
#include "exchange/export_output.h"
#include "exchange/export_reader.h"
#include "exchange/journal.h"

namespace kestrel::exchange {
namespace {

// The marker of the fund list: the up and down arrows as words, '=' as it is, a blank as
// nothing, and any other character as itself.
std::string marker_text(const FixedString<1>& marker) {
  // Unsigned, because a code above 127 would come out negative where char is signed.
  const auto code = static_cast<std::uint8_t>(marker.view()[0]);
  if (code == kArrowUp) return "up";
  if (code == kArrowDown) return "down";
  if (code == ' ' || code == 0) return "";
  return cp437_to_utf8(marker.view());
}

void write_funds(const std::vector<ExportFund>& funds, ExportOutput& out) {
  TextBuffer& t = out.text();
  t.append("name,abbreviation,nav,marker,shares,value");
  t.append(kCsvLineEnd);
  for (const ExportFund& f : funds) {
    append_csv_field(t, f.name);
    t.append(",");
    append_csv_field(t, f.abbreviation);
    char* p = t.reserve(3 * kMaxDecimalText + 8);
    *p++ = ',';
    p = put_decimal(p, f.rec.nav);
    *p++ = ',';
    t.commit(p);
    append_csv_field(t, marker_text(f.rec.up_or_down));
    // Reserved anew: append_csv_field() may have grown the buffer, and p would then point into the
    // freed block.
    p = t.reserve(2 * kMaxDecimalText + 8);
    *p++ = ',';
    p = put_decimal(p, f.rec.shares);
    *p++ = ',';
    // The value as the fund list shows it: NAV times shares, rounded once to the cent.
    p = put_decimal(p, domain::fund_value(f.rec.nav, f.rec.shares));
    t.commit(p);
    t.append(kCsvLineEnd);
    out.spill();
  }
}

// The rows of transactions.csv, formatted into the output's buffer: the fund's columns
// once per fund, the date once per day, each action's text once.
class TransactionRows {
 public:
  explicit TransactionRows(ExportOutput& out) : out_(out) {
    out_.text().append("abbreviation,name,date,action,amount,nav,shares");
    out_.text().append(kCsvLineEnd);
  }

  void begin(const ExportFund& f) { prefix_ = csv_field(f.abbreviation) + "," + csv_field(f.name); }

  // Builds the whole row under one reserve(), so p stays good until commit(); nothing in between
  // may append to the buffer.
  void row(const data::RegistryRecord& r) {
    const std::string_view action = action_field(r.action);
    TextBuffer& t = out_.text();
    // Beside the prefix, the action and three decimals, a row takes at most 10 bytes of date, 5
    // commas and the CR LF: 17 of the 24 bytes added here.
    char* p = t.reserve(prefix_.size() + action.size() + 16 + 3 * kMaxDecimalText + 8);
    std::memcpy(p, prefix_.data(), prefix_.size());
    p += prefix_.size();
    *p++ = ',';
    // Registry rows come in date order, so equal dates follow one another and remembering one is
    // enough. A day number that is no date leaves date_end_ at the start of the text, which gives
    // an empty field.
    if (r.date != date_) {
      date_ = r.date;
      date_end_ = put_iso_date(date_text_.data(), r.date);
    }
    const auto date_length = static_cast<std::size_t>(date_end_ - date_text_.data());
    std::memcpy(p, date_text_.data(), date_length);
    p += date_length;
    *p++ = ',';
    std::memcpy(p, action.data(), action.size());
    p += action.size();
    *p++ = ',';
    p = put_decimal(p, r.transaction);
    *p++ = ',';
    p = put_decimal(p, r.nav);
    *p++ = ',';
    p = put_decimal(p, r.shares);
    *p++ = '\r';
    *p++ = '\n';
    t.commit(p);
    out_.spill();
  }

 private:
  struct Action {
    FixedString<12> stored;
    std::string field;
  };

  // Returns the action as a finished CSV field, looked up by its stored form so that a kept action
  // is converted and quoted once. The view points into actions_ or spare_, and a later call may
  // move the one or overwrite the other: use it before calling again.
  std::string_view action_field(const FixedString<12>& stored) {
    for (const Action& a : actions_)
      if (a.stored == stored) return a.field;
    // A registry holds a handful of actions: the first few are kept, others made anew.
    Action a{stored, csv_field(cp437_to_utf8(stored.clipped()))};
    if (actions_.size() < kKeptActions) {
      actions_.push_back(std::move(a));
      return actions_.back().field;
    }
    spare_ = std::move(a.field);
    return spare_;
  }

  static constexpr std::size_t kKeptActions = 16;

  ExportOutput& out_;
  std::string prefix_;
  DayNumber date_ = -1;
  std::array<char, 16> date_text_{};
  // The end of the text in date_text_. It points into this object, so a copy would go on pointing
  // into the original.
  char* date_end_ = date_text_.data();
  std::vector<Action> actions_;
  std::string spare_;
};

bool write_transactions(ExportReader& reader, const std::vector<ExportFund>& funds,
                        ExportOutput& out, std::string* error) {
  TransactionRows rows(out);
  for (const ExportFund& f : funds) {
    // Where this fund's rows begin. The reader calls the first callback before each pass, and
    // going back to the mark drops the rows of a pass that a station's change made stale. For the
    // first fund the mark is 49, just past the header line.
    const std::uint64_t mark = out.mark();
    const bool read = reader.read_registry(
        f,
        [&] {
          out.rewind(mark);
          rows.begin(f);
        },
        [&](const data::RegistryRecord& r) { rows.row(r); }, error);
    // The rows already written need no undoing: the caller returns without committing, and the
    // output goes.
    if (!read) return false;
  }
  return true;
}

// Both "out" and "out/" give out/funds.csv; an empty folder gives the bare file name, relative to
// the current directory.
std::string joined(const std::string& folder, const char* file) {
  if (folder.empty()) return file;
  return folder.back() == '/' ? folder + file : folder + "/" + file;
}

}  // namespace

int run_export(Env& env, Clock& clock, const ExportOptions& options, std::ostream& out,
               std::ostream& err) {
  const auto fail = [&](const std::string& why) {
    err << "kestrel-csv: " << why << "\n";
    return 1;
  };
  const bool to_stream = options.output == "-";
  if (!to_stream && !env.directory_exists(options.output.empty() ? "." : options.output))
    return fail(options.output + ": no such directory");
  std::string error;
  try {
    ExportReader reader(env, options.directory);
    std::vector<ExportFund> funds;
    // Read before an output is opened, so that an unreadable ACCOUNTS.DAT fails before any
    // temporary file exists.
    if (!reader.read_funds(&funds, &error)) return fail(error);

    // Every output is complete and synced before the first one is renamed into place.
    std::vector<std::unique_ptr<ExportOutput>> outputs;
    // Keeps the output in the list, which owns it, and returns a plain pointer. The pointer stays
    // good when the list grows, since only the unique_ptrs move and not the outputs.
    const auto open_output = [&](const char* file) -> ExportOutput* {
      auto o = to_stream ? ExportOutput::to_stream(out, "standard output")
                         : ExportOutput::to_file(env, joined(options.output, file), &error);
      if (!o) return nullptr;
      outputs.push_back(std::move(o));
      return outputs.back().get();
    };
    if (options.journal) {
      ExportOutput* j = open_output(kJournalFile);
      if (j == nullptr) return fail(error);
      if (!write_journal(reader, funds, clock.today(), *j, &error)) return fail(error);
    } else {
      // No table chosen means both, hence two separate tests and not an else.
      if (!options.table || *options.table == ExportTable::kFunds) {
        ExportOutput* f = open_output(kFundsFile);
        if (f == nullptr) return fail(error);
        write_funds(funds, *f);
      }
      if (!options.table || *options.table == ExportTable::kTransactions) {
        ExportOutput* t = open_output(kTransactionsFile);
        if (t == nullptr) return fail(error);
        if (!write_transactions(reader, funds, *t, &error)) return fail(error);
      }
    }
    for (auto& o : outputs)
      if (!o->finish(&error)) return fail(error);
    for (auto& o : outputs)
      if (!o->commit(&error)) return fail(error);
    return 0;
  } catch (const data::Halt& h) {
    // Damage found while reading: the file and the service's error, and the host's.
    std::string why = h.where().find('.') != std::string::npos
                          ? joined(options.directory, h.where().c_str())
                          : h.where();
    why += ": " + std::string(data::error_text(h.code())) + " (error " + std::to_string(h.code()) +
           ")";
    if (h.os_code() != 0) why += ": " + data::os_error_text(h.os_code());
    return fail(why);
  }
}

}  // namespace kestrel::exchange
