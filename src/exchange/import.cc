#include "exchange/import.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cp437.h"
#include "core/text.h"
#include "data/bulk_add.h"
#include "data/fund_update.h"
#include "data/records.h"
#include "data/table.h"
#include "data/transaction_rules.h"
#include "data/update_sequence.h"
#include "exchange/csv_reader.h"
#include "exchange/import_values.h"

namespace kestrel::exchange {
namespace {

using data::AccountRecord;
using data::Amount;
using data::Nav;
using data::RegistryRecord;
using data::TransactionShares;
using Total = Decimal<18, 3>;

// Problems listed before the rest are only counted.
constexpr std::size_t kShownProblems = 50;

// ---- reporting ----------------------------------------------------------------------------

// The bad rows of the file, as FILE:LINE: column: reason.
class Problems {
 public:
  Problems(std::ostream& err, std::string file) : err_(err), file_(std::move(file)) {}

  void add(std::size_t line, std::string_view column, std::string_view reason) {
    if (count_++ < kShownProblems)
      err_ << file_ << ':' << line << ": " << column << ": " << reason << '\n';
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

// A bar on the terminal while the rows are written: redrawn when the percentage moves.
class ProgressBar {
 public:
  ProgressBar(std::ostream& err, bool shown, std::size_t total)
      : err_(err), shown_(shown), total_(std::max<std::size_t>(total, 1)) {}
  ~ProgressBar() { end(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void at(std::size_t done) {
    if (!shown_) return;
    const auto percent = static_cast<int>(std::min<std::size_t>(done, total_) * 100 / total_);
    if (percent == percent_) return;
    percent_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    err_ << "\rkestrel-csv: importing [" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << percent << "%"
         << std::flush;
  }
  void end() {
    if (shown_ && percent_ >= 0) err_ << '\n' << std::flush;
    percent_ = -1;
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool shown_;
  std::size_t total_;
  int percent_ = -1;
};

std::string failure(const data::Service& files, const std::string& name, int code, int os_code) {
  std::string text = files.path(name) + ": " + std::string(data::error_text(code)) + " (error " +
                     std::to_string(code) + ")";
  if (os_code != 0) text += ": " + data::os_error_text(os_code);
  return text;
}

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

std::string folded(std::string_view name) {
  return to_upper(trim(name));
}

// Reads the header: false when it does not make the rows readable (each reason reported).
bool read_header(const CsvRecord& header, Problems& problems, Layout* layout) {
  const std::size_t line = header.line;
  if (!header.error.empty()) {
    problems.add(line, "header", header.error);
    return false;
  }
  bool has_transaction_column = false;
  for (std::string_view f : header.fields) {
    const std::string n = folded(f);
    has_transaction_column |= n == "DATE" || n == "ACTION" || n == "AMOUNT";
    layout->names.emplace_back(trim(f));
  }
  layout->kind = has_transaction_column ? Kind::kTransactions : Kind::kFunds;
  layout->at.fill(std::string::npos);
  const auto required = [&](std::size_t c) {
    return layout->kind == Kind::kTransactions || c == kName || c == kAbbreviation || c == kNav;
  };
  const auto wanted = [&](std::size_t c) { return required(c) || c == kShares; };
  bool ok = true;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string n = folded(header.fields[i]);
    bool known = false;
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      if (!wanted(c) || n != to_upper(kColumnNames[c])) continue;
      known = true;
      if (layout->at[c] != std::string::npos) {
        problems.add(line, kColumnNames[c], "given twice in the header");
        ok = false;
      }
      layout->at[c] = i;
    }
    if (!known && layout->kind == Kind::kFunds && n == to_upper(kMarker)) {
      known = true;
      if (layout->marker != std::string::npos) {
        problems.add(line, kMarker, "given twice in the header");
        ok = false;
      }
      layout->marker = i;
    }
    if (!known && layout->kind == Kind::kFunds) known = n == to_upper(kValue);
    if (!known) {
      problems.add(line, layout->names[i].empty() ? "header" : layout->names[i],
                   layout->kind == Kind::kTransactions
                       ? "not a column of transactions.csv (abbreviation, name, date, action, "
                         "amount, nav, shares)"
                       : "not a column of funds.csv (name, abbreviation, nav, marker, shares, "
                         "value)");
      ok = false;
    }
  }
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    if (required(c) && layout->at[c] == std::string::npos) {
      problems.add(line, kColumnNames[c], "missing from the header");
      ok = false;
    }
  }
  return ok;
}

// ---- what the import will write -----------------------------------------------------------

// How a fund's registry is written.
enum class Access {
  kMissing,    // no registry file yet: created, then written in bulk
  kExclusive,  // open here alone: written in bulk
  kShared,     // open at another station too: the update sequence's adds
};

// The NAV and marker that a fund's transactions leave, in the order they are written: each
// one sets the marker from the NAV before it; one that sets the NAV (dated today, or the
// first of the registry) sets it.
class NavFold {
 public:
  void row(std::optional<Nav> sets) {
    if (any_ && last_) latest_ = last_;
    last_ = sets;
    any_ = true;
  }
  // Applies them to the fund as stored: the NAV of every row before the last, then the
  // last one's write, whose marker counts.
  void apply(AccountRecord& stored) const {
    if (!any_) return;
    if (latest_) stored.nav = *latest_;
    (void)data::set_fund_nav(stored, last_);
  }

 private:
  bool any_ = false;
  std::optional<Nav> latest_;  // the NAV set last by the rows before the last one
  std::optional<Nav> last_;    // what the last row sets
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
  std::vector<RegistryRecord> rows;
  // funds.csv: the NAV, the marker (code page 437) and the shares given.
  std::optional<Nav> nav;
  std::optional<std::string> marker;
  std::optional<Decimal<13, 3>> shares;
  // The registry, opened while the file is checked and kept open until it is written.
  std::unique_ptr<data::Table<RegistryRecord>> registry;
  Access access = Access::kMissing;
  bool rebuild_first = false;  // its keys must be rebuilt (it is open here alone)
};

Total total_shares(data::Table<RegistryRecord>& registry) {
  // One pass in record order, again when another station changed the file meanwhile, so
  // that the total is that of one state of the file (as the registry browser's figures).
  Total total;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint64_t before = registry.change_counter();
    total = Total{};
    registry.set_order();
    for (registry.next(); registry.error() == data::kOk; registry.next())
      total += Total::from(registry.rec.shares);
    registry.clear();
    if (registry.change_counter() == before) break;
  }
  return total;
}

// ---- the import ---------------------------------------------------------------------------

class Importer {
 public:
  Importer(Env& env, const ImportOptions& options, std::ostream& err)
      : env_(env),
        options_(options),
        err_(err),
        clock_(options.clock ? *options.clock : system_clock()),
        files_(env, options.directory),
        accounts_(files_, "ACCOUNTS.DAT"),
        problems_(err, options.file) {}

  int run() {
    const std::string& dir = options_.directory;
    if (!env_.directory_exists(dir.empty() ? "." : dir)) {
      err_ << "kestrel-csv: " << (dir.empty() ? "." : dir) << ": no such directory\n";
      return 1;
    }
    std::string text;
    if (!read_file(&text)) return 1;
    CsvReader reader(text);
    CsvRecord header;
    if (!reader.next(&header)) {
      problems_.add(1, "header", "the file is empty (no header)");
      problems_.finish();
      return 1;
    }
    Layout layout;
    if (!read_header(header, problems_, &layout)) {
      problems_.finish();
      return 1;
    }
    if (!open_accounts()) return 1;
    CsvRecord row;
    while (reader.next(&row)) {
      if (!row.error.empty()) {
        const std::string_view column = row.error_field < layout.names.size()
                                            ? std::string_view(layout.names[row.error_field])
                                            : std::string_view("row");
        problems_.add(row.line, column, row.error);
        continue;
      }
      if (row.fields.size() != layout.names.size()) {
        problems_.add(row.line, "row",
                      std::to_string(row.fields.size()) + " fields where the header has " +
                          std::to_string(layout.names.size()));
        continue;
      }
      if (layout.kind == Kind::kTransactions) {
        transaction_row(layout, row);
      } else {
        fund_row(layout, row);
      }
    }
    if (problems_.count() > 0) {
      problems_.finish();
      return 1;
    }
    if (layout.kind == Kind::kTransactions && !open_registries()) return 1;
    return layout.kind == Kind::kTransactions ? write_transactions() : write_funds();
  }

 private:
  bool read_file(std::string* text) {
    bool read_only = false;
    const int fd = env_.open(options_.file, false, &read_only);
    if (fd < 0) {
      err_ << "kestrel-csv: " << options_.file << ": " << data::os_error_text(-fd) << '\n';
      return false;
    }
    std::uint64_t size = 0;
    OsError e = env_.file_size(fd, &size);
    if (e.ok()) {
      text->resize(size);
      std::size_t got = 0;
      e = env_.pread(fd, text->data(), text->size(), 0, &got);
      text->resize(got);
    }
    env_.close(fd);
    if (!e.ok()) {
      err_ << "kestrel-csv: " << options_.file << ": " << data::os_error_text(e.code) << '\n';
      return false;
    }
    return true;
  }

  // ACCOUNTS, open shared as a station opens it (its keys rebuilt first when they must be
  // and no station has it open); a directory without one gets it once the file checked
  // out.
  bool open_accounts() {
    accounts_.open_shared();
    if (accounts_.error() == data::kOk) return true;
    if (accounts_.error() == data::kFileNotFound) return true;  // made before writing
    if (accounts_.error() == data::kRebuildKeys) {
      accounts_.open_exclusive();
      if (accounts_.error() == data::kFileLocked) {
        err_ << "kestrel-csv: " << files_.path(accounts_.name())
             << ": its key files must be rebuilt, which needs the file to itself, and another "
                "station has it open; nothing imported\n";
        return false;
      }
      if (accounts_.error() == data::kOk) {
        accounts_.rebuild_keys();
        accounts_.close();
        accounts_.open_shared();
        if (accounts_.error() == data::kOk) return true;
      }
    }
    if (accounts_.error() == data::kFileLocked) {
      err_ << "kestrel-csv: " << files_.path(accounts_.name())
           << ": another station has the file to itself; nothing imported\n";
      return false;
    }
    err_ << "kestrel-csv: "
         << failure(files_, accounts_.name(), accounts_.error(), accounts_.os_error())
         << "; nothing imported\n";
    return false;
  }

  // The text of a field: trimmed, and converted to code page 437 when `cp437`.
  static std::string field_text(const CsvRecord& row, std::size_t at, bool cp437) {
    const std::string_view t = trim(row.fields[at]);
    return cp437 ? utf8_to_cp437(t) : std::string(t);
  }

  // The fund a row names: one already met in the file, one of ACCOUNTS, or a new one made
  // from the row's name. Nothing, the reasons reported, when it cannot be.
  FundPlan* fund_of(const Layout& layout, const CsvRecord& row, bool* is_new_in_row) {
    *is_new_in_row = false;
    // Rows of one fund mostly follow each other: the field as the last row gave it.
    const std::string_view raw = row.fields[layout.at[kAbbreviation]];
    if (last_fund_ < funds_.size() && raw == last_abbreviation_) return &funds_[last_fund_];
    FundPlan* fund = find_fund(layout, row, is_new_in_row);
    if (fund) {
      last_abbreviation_ = raw;
      last_fund_ = static_cast<std::size_t>(fund - funds_.data());
    }
    return fund;
  }

  // A name or abbreviation field as the program stores it; nothing, the reason reported,
  // when it cannot be stored as it is.
  std::optional<std::string> stored_field(const CsvRecord& row, std::size_t at,
                                          std::string_view column) {
    std::string why;
    std::optional<std::string> text = read_stored_text(trim(row.fields[at]), &why);
    if (!text) problems_.add(row.line, column, why);
    return text;
  }

  FundPlan* find_fund(const Layout& layout, const CsvRecord& row, bool* is_new_in_row) {
    const std::optional<std::string> abbreviation =
        stored_field(row, layout.at[kAbbreviation], "abbreviation");
    if (!abbreviation) return nullptr;
    const std::string& typed = *abbreviation;
    if (typed.empty()) {
      problems_.add(row.line, "abbreviation", "empty");
      return nullptr;
    }
    if (typed.size() > 8) {
      problems_.add(row.line, "abbreviation", "longer than 8 characters");
      return nullptr;
    }
    const std::string fixed = fixed_abbreviation(typed);
    // The abbreviation key is blind to the case of ASCII letters, as a lookup is.
    const std::string key = to_upper(fixed);
    if (const auto it = index_.find(key); it != index_.end()) return &funds_[it->second];
    FundPlan plan;
    plan.line = row.line;
    if (accounts_.is_open()) {
      accounts_.rec.abbreviation = fixed;
      accounts_.read_by_key(AccountRecord::kAbbrevKey);
      if (accounts_.error() == data::kOk) {
        plan.exists = true;
        plan.abbreviation = accounts_.rec.abbreviation.str();
        plan.record = accounts_.current_record();
        plan.generation = accounts_.file().current_generation();
      }
    }
    if (!plan.exists) {
      const std::optional<std::string> stored_name = stored_field(row, layout.at[kName], "name");
      if (!stored_name) return nullptr;
      const std::string& name = *stored_name;
      bool ok = true;
      if (name.empty()) {
        problems_.add(row.line, "abbreviation",
                      "no fund has it, and the row gives no name to create one");
        ok = false;
      } else if (name.size() > 30) {
        problems_.add(row.line, "name", "longer than 30 characters");
        ok = false;
      }
      if (!registry_name_usable(fixed)) {
        problems_.add(row.line, "abbreviation",
                      cp437_to_utf8(fixed) +
                          (fixed.find('/') != std::string::npos
                               ? " cannot name a fund's registry file (a file name holds no '/')"
                               : " cannot name a fund's registry file (it is a file of the "
                                 "program's own)"));
        ok = false;
      }
      if (!ok) return nullptr;
      plan.abbreviation = fixed;
      plan.name = name;
      plan.name_text = trim(row.fields[layout.at[kName]]);
      *is_new_in_row = true;
    }
    index_.emplace(key, funds_.size());
    funds_.push_back(std::move(plan));
    return &funds_.back();
  }

  // Reads a number field; reports it when bad. `empty_ok`: an empty field gives nothing.
  template <int T, int D>
  bool number(const CsvRecord& row, std::size_t at, std::string_view column, bool empty_ok,
              std::optional<Decimal<T, D>>* out) {
    const std::string_view t = trim(row.fields[at]);
    if (t.empty()) {
      if (!empty_ok) problems_.add(row.line, column, "empty");
      return empty_ok;
    }
    std::string why;
    *out = read_decimal<T, D>(t, &why);
    if (!*out) problems_.add(row.line, column, std::string(t) + ": " + why);
    return out->has_value();
  }

  void transaction_row(const Layout& layout, const CsvRecord& row) {
    const std::size_t before = problems_.count();
    RegistryRecord rec;
    std::string why;
    const std::string_view date_text = trim(row.fields[layout.at[kDate]]);
    if (date_text.empty()) {
      problems_.add(row.line, "date", "empty");
    } else if (const auto d = read_date(date_text, &why)) {
      rec.date = *d;
    } else {
      problems_.add(row.line, "date", std::string(date_text) + ": " + why);
    }
    const std::string_view action_text = trim(row.fields[layout.at[kAction]]);
    if (action_text.empty()) {
      problems_.add(row.line, "action", "empty");
    } else if (const auto a = read_action(action_text, &why)) {
      rec.action = *a;
    } else {
      problems_.add(row.line, "action", std::string(action_text) + ": " + why);
    }
    std::optional<Amount> amount;
    std::optional<Nav> nav;
    std::optional<TransactionShares> shares;
    const bool figures = number(row, layout.at[kAmount], "amount", false, &amount) &
                         number(row, layout.at[kNav], "nav", true, &nav) &
                         number(row, layout.at[kShares], "shares", true, &shares);
    if (figures && problems_.count() == before) complete(row.line, amount, nav, shares, &rec);

    bool is_new = false;
    FundPlan* fund = fund_of(layout, row, &is_new);
    if (fund && !fund->exists && !is_new) {
      // Another row of a fund the file creates: a name it gives must be the same.
      const std::string_view text = trim(row.fields[layout.at[kName]]);
      if (!text.empty() && text != fund->name_text &&
          field_text(row, layout.at[kName], true) != fund->name) {
        problems_.add(row.line, "name",
                      "line " + std::to_string(fund->line) + " creates the fund " +
                          cp437_to_utf8(fund->abbreviation) + " under another name");
      }
    }
    if (fund && problems_.count() == before) fund->rows.push_back(rec);
  }

  // The figures of a transaction completed as the transaction form completes them.
  void complete(std::size_t line, std::optional<Amount> amount, std::optional<Nav> nav,
                std::optional<TransactionShares> shares, RegistryRecord* rec) {
    rec->transaction = *amount;
    if (rec->transaction.is_zero()) {
      problems_.add(line, "amount", "0 (a transaction needs an amount)");
      return;
    }
    data::sign_amount(*rec);
    // The form's fields take no sign: only a withdrawal's figures are negative.
    if (!data::is_withdrawal(*rec)) {
      const std::string action(trim_right(rec->action.view()));
      if (rec->transaction < Amount{}) {
        problems_.add(line, "amount", "negative for " + action + " (only a withdrawal is)");
        return;
      }
      if (shares && *shares < TransactionShares{}) {
        problems_.add(line, "shares", "negative for " + action + " (only a withdrawal's are)");
        return;
      }
    }
    // A NAV of 0 is no NAV, as in the form: the shares give it.
    if (nav && nav->is_zero()) nav.reset();
    if (nav && *nav < Nav{}) {
      problems_.add(line, "nav", "negative");
      return;
    }
    if (!nav && !shares) {
      problems_.add(line, "shares", "nav and shares both empty: one of them gives the other");
      return;
    }
    if (nav) {
      rec->nav = *nav;
      if (shares) {
        rec->shares = *shares;
        data::sign_shares(*rec);
      } else if (!data::shares_quotient_fits(rec->transaction, *nav)) {
        problems_.add(line, "shares", "amount / nav is beyond the field");
        return;
      } else {
        data::shares_from_nav(*rec);
      }
    } else {
      rec->shares = *shares;
      if (!shares->is_zero() && !data::nav_quotient_fits(rec->transaction, *shares)) {
        problems_.add(line, "nav", "amount / shares is beyond the field");
        return;
      }
      data::nav_from_shares(*rec);
    }
    if (rec->shares.is_zero()) {
      problems_.add(line, "shares",
                    nav && !shares ? "amount / nav is 0.000 (a transaction needs shares)"
                                   : "0 (a transaction needs shares)");
    } else if (rec->nav < Nav{}) {
      problems_.add(line, "nav", "amount / shares is negative");
    }
  }

  void fund_row(const Layout& layout, const CsvRecord& row) {
    const std::size_t before = problems_.count();
    std::optional<Nav> nav;
    if (number(row, layout.at[kNav], "nav", true, &nav) && nav && *nav < Nav{})
      problems_.add(row.line, "nav", "negative");
    const std::string typed = field_text(row, layout.at[kAbbreviation], true);
    const auto seen = index_.find(to_upper(fixed_abbreviation(typed)));
    if (!typed.empty() && seen != index_.end()) {
      problems_.add(row.line, "abbreviation",
                    "line " + std::to_string(funds_[seen->second].line) + " has it already");
      return;
    }
    std::optional<std::string> marker;
    if (layout.marker != std::string::npos) {
      const std::string m = to_upper(trim(row.fields[layout.marker]));
      if (m == "UP") {
        marker = std::string(1, static_cast<char>(kArrowUp));
      } else if (m == "DOWN") {
        marker = std::string(1, static_cast<char>(kArrowDown));
      } else if (m == "=" || m.empty()) {
        marker = m.empty() ? " " : "=";
      } else {
        problems_.add(row.line, kMarker,
                      std::string(trim(row.fields[layout.marker])) + ": not up, down, = or empty");
      }
    }
    std::optional<Decimal<13, 3>> shares;
    if (layout.at[kShares] != std::string::npos) {
      if (number(row, layout.at[kShares], "shares", true, &shares) && shares &&
          *shares < Decimal<13, 3>{}) {
        problems_.add(row.line, "shares", "negative");
      }
    }
    bool is_new = false;
    FundPlan* fund = fund_of(layout, row, &is_new);
    if (fund && problems_.count() == before) {
      fund->nav = nav;
      fund->marker = marker;
      fund->shares = shares;
    }
  }

  // ---- checking the registries ----

  // Each registry is opened before anything is written, so that one that cannot be
  // written stops the import first. Up to kKeptOpen of them stay open until they are
  // written; beyond that (each takes three descriptors) they are opened again then.
  static constexpr std::size_t kKeptOpen = 100;

  bool open_registries() {
    bool ok = true;
    for (FundPlan& f : funds_) {
      f.registry = std::make_unique<data::Table<RegistryRecord>>(files_, f.abbreviation);
      ok &= open_registry(f);
      if (funds_.size() > kKeptOpen && f.registry->is_open()) f.registry->close();
    }
    if (!ok) err_ << "kestrel-csv: " << options_.file << ": nothing imported\n";
    return ok;
  }

  // Decides how the fund's registry is written, and keeps it open so: alone when no other
  // station has it open, shared when one does.
  bool open_registry(FundPlan& f) {
    auto& t = *f.registry;
    t.open_shared();
    if (t.error() == data::kFileNotFound) {
      f.access = Access::kMissing;
      return true;
    }
    const bool needs_rebuild = t.error() == data::kRebuildKeys;
    if (t.error() == data::kOk || needs_rebuild) {
      t.close();
      t.open_exclusive();
      if (t.error() == data::kOk) {
        f.access = Access::kExclusive;
        f.rebuild_first = needs_rebuild;
        return true;
      }
      if (t.error() == data::kFileLocked) {
        if (needs_rebuild) {
          err_ << "kestrel-csv: " << files_.path(t.name())
               << ": the registry's key files must be rebuilt, which needs the file to itself, "
                  "and another station has it open\n";
          return false;
        }
        t.open_shared();
        if (t.error() == data::kOk) {
          f.access = Access::kShared;
          return true;
        }
      }
    }
    if (t.error() == data::kFileLocked) {
      err_ << "kestrel-csv: " << files_.path(t.name())
           << ": another station or import has the registry to itself (rebuilding its keys, "
              "deleting the fund or importing into it); import again once it is done\n";
    } else if (t.error() == data::kReadOnly) {
      t.close();
      err_ << "kestrel-csv: " << files_.path(t.name()) << ": the registry can only be read here\n";
    } else {
      err_ << "kestrel-csv: " << failure(files_, t.name(), t.error(), t.os_error()) << '\n';
    }
    return false;
  }

  // ---- writing ----

  bool ensure_accounts() {
    if (accounts_.is_open()) return true;
    accounts_.create();
    if (accounts_.error() == data::kOk) {
      accounts_.close();
      accounts_.open_shared();
    }
    if (accounts_.error() == data::kOk) return true;
    err_ << "kestrel-csv: "
         << failure(files_, accounts_.name(), accounts_.error(), accounts_.os_error()) << '\n';
    return false;
  }

  enum class Added { kAdded, kFound, kFailed };

  // Adds a new fund through the update sequence, as the fund form adds one (marker blank,
  // no shares). A fund of that abbreviation that another station added meanwhile is taken
  // as it stands (kFound).
  Added add_fund(FundPlan& f, Nav nav) {
    accounts_.clear();
    AccountRecord rec;
    rec.name = f.name;
    rec.abbreviation = f.abbreviation;
    rec.nav = nav;
    accounts_.rec = rec;
    data::FormCopy<AccountRecord> form;
    std::string message;
    const data::UpdateResult r =
        data::run_update(accounts_, "ACCOUNTS", data::Request::kAdd, form, &message, files_);
    if (r == data::UpdateResult::kWritten) {
      f.record = form.record;
      f.generation = form.generation;
      f.exists = true;
      return Added::kAdded;
    }
    if (r == data::UpdateResult::kDuplicate) {
      accounts_.rec.abbreviation = f.abbreviation;
      accounts_.read_by_key(AccountRecord::kAbbrevKey);
      if (accounts_.error() == data::kOk) {
        f.abbreviation = accounts_.rec.abbreviation.str();
        f.record = accounts_.current_record();
        f.generation = accounts_.file().current_generation();
        f.exists = true;
        return Added::kFound;
      }
    }
    err_ << "kestrel-csv: " << files_.path(accounts_.name()) << ": fund "
         << cp437_to_utf8(f.abbreviation) << ": " << message << '\n';
    return Added::kFailed;
  }

  bool rewrite(const FundPlan& f, const std::function<void(AccountRecord&)>& change) {
    const data::FundWrite w = data::rewrite_fund(accounts_, files_, f.record, f.generation, change);
    if (w == data::FundWrite::kWritten) return true;
    if (w == data::FundWrite::kGone) {
      err_ << "kestrel-csv: fund " << cp437_to_utf8(f.abbreviation)
           << " was deleted by another station meanwhile; its NAV and shares are not stored\n";
    } else {
      err_ << "kestrel-csv: "
           << failure(files_, accounts_.name(), accounts_.error(), accounts_.os_error())
           << ": fund " << cp437_to_utf8(f.abbreviation) << '\n';
    }
    return false;
  }

  int write_funds() {
    if (!ensure_accounts()) return 1;
    bool ok = true;
    for (FundPlan& f : funds_) {
      bool nav_stored = false;  // a new fund is added with its NAV
      if (!f.exists) {
        const Added a = add_fund(f, f.nav.value_or(Nav{}));
        if (a == Added::kFailed) {
          ok = false;
          continue;
        }
        nav_stored = a == Added::kAdded;
      }
      const bool nav = f.nav && !nav_stored;
      if (nav || f.marker || f.shares) {
        // The NAV as the NAV window sets it (the marker following it), unless the file
        // gives the marker too; the shares as given.
        ok &= rewrite(f, [&f, nav](AccountRecord& stored) {
          if (nav) (void)data::set_fund_nav(stored, *f.nav);
          if (f.marker) stored.up_or_down = *f.marker;
          if (f.shares) stored.shares = *f.shares;
        });
      }
    }
    return ok ? 0 : 1;
  }

  // Opens a registry that did not exist: made, then opened alone (or shared when another
  // station opened it meanwhile).
  bool create_registry(FundPlan& f) {
    auto& t = *f.registry;
    t.create();
    if (t.error() == data::kOk) {
      t.close();
      if (open_registry(f) && f.access != Access::kMissing) return true;
      return false;
    }
    err_ << "kestrel-csv: " << failure(files_, t.name(), t.error(), t.os_error()) << '\n';
    return false;
  }

  int write_transactions() {
    if (!ensure_accounts()) return 1;
    std::size_t total_rows = 0;
    for (const FundPlan& f : funds_)
      total_rows += f.rows.size();
    ProgressBar bar(err_, options_.progress, total_rows);
    std::size_t written = 0;
    const DayNumber today = clock_.today();
    bool ok = true;
    for (FundPlan& f : funds_) {
      if (!f.exists && add_fund(f, Nav{}) == Added::kFailed) {
        ok = false;
        continue;
      }
      if (f.access == Access::kMissing ? !create_registry(f)
                                       : !f.registry->is_open() && !open_registry(f)) {
        ok = false;
        continue;
      }
      auto& reg = *f.registry;
      NavFold fold;
      Total total;
      std::size_t done = 0;
      if (f.access == Access::kExclusive) {
        if (f.rebuild_first) reg.rebuild_keys();
        const std::uint32_t before = reg.record_count();
        total = total_shares(reg);
        const data::BulkResult r = data::bulk_add(
            env_, reg.file(), f.rows.size(),
            [&f](std::size_t i, std::uint8_t* out) { f.rows[i].encode(out); },
            [&](std::size_t n) { bar.at(written + n); });
        if (r.error == data::kOk) {
          done = f.rows.size();
          for (std::size_t i = 0; i < f.rows.size(); ++i) {
            const RegistryRecord& rec = f.rows[i];
            // The registry is empty before the first row only when it was before the import.
            const std::uint32_t held = i == 0 ? before : 1;
            const bool sets = data::sets_fund_nav(rec.date, today, held);
            fold.row(sets ? std::optional<Nav>(rec.nav) : std::nullopt);
            total += Total::from(rec.shares);
          }
        } else {
          bar.end();
          err_ << "kestrel-csv: " << failure(files_, reg.name(), r.error, r.os_error)
               << "; none of the fund's transactions were added\n";
          ok = false;
        }
      } else {
        for (const RegistryRecord& rec : f.rows) {
          const std::uint32_t before = reg.record_count();
          reg.rec = rec;
          data::FormCopy<RegistryRecord> form;
          std::string message;
          const data::UpdateResult r =
              data::run_update(reg, "REGISTRY", data::Request::kAdd, form, &message, files_);
          if (r != data::UpdateResult::kWritten) {
            bar.end();
            err_ << "kestrel-csv: " << files_.path(reg.name()) << ": " << message << "; " << done
                 << " of the fund's " << f.rows.size() << " transactions were added\n";
            ok = false;
            break;
          }
          fold.row(data::sets_fund_nav(rec.date, today, before) ? std::optional<Nav>(rec.nav)
                                                                : std::nullopt);
          bar.at(written + ++done);
        }
        total = total_shares(reg);
      }
      reg.close();
      written += f.rows.size();
      if (done == 0 && !f.rows.empty()) continue;
      const auto shares = Decimal<13, 3>::from(total);
      ok &= rewrite(f, [&fold, shares](AccountRecord& stored) {
        fold.apply(stored);
        stored.shares = shares;
      });
    }
    bar.end();
    return ok ? 0 : 1;
  }

  Env& env_;
  const ImportOptions& options_;
  std::ostream& err_;
  Clock& clock_;
  data::Service files_;
  data::Table<AccountRecord> accounts_;
  Problems problems_;
  std::vector<FundPlan> funds_;                         // in the order the file first names them
  std::unordered_map<std::string, std::size_t> index_;  // abbreviation key -> funds_
  std::string last_abbreviation_;                       // the field of the last row's fund
  std::size_t last_fund_ = SIZE_MAX;
};

}  // namespace

int run_import(Env& env, const ImportOptions& options, std::ostream& err) {
  try {
    Importer importer(env, options, err);
    return importer.run();
  } catch (const data::Halt& h) {
    err << "kestrel-csv: " << h.where() << ": " << data::error_text(h.code()) << " (error "
        << h.code() << ")";
    if (h.os_code() != 0) err << ": " << data::os_error_text(h.os_code());
    err << '\n';
    return 1;
  }
}

}  // namespace kestrel::exchange
