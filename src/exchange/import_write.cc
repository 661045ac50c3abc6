// The writing of an import: each registry opened and checked before anything is written,
// then the funds added, the rows written (in bulk or through the update sequence) and each
// fund's NAV, marker and shares rewritten.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/cp437.h"
#include "data/bulk_add.h"
#include "data/rebuild_and_share.h"
#include "data/update_sequence.h"
#include "domain/breakdown.h"
#include "domain/fund_update.h"
#include "exchange/import_plan.h"

namespace kestrel::exchange::import_detail {
namespace {

using Total = Decimal<18, 3>;

// A failure of the table's file, at its path.
template <class R>
std::string failure_of(const data::Service& files, const data::Table<R>& t,
                       const data::Status& status) {
  return failure(files.path(t.name()), status.code(), status.os_error());
}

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

// The writing of the plans into the directory.
class Writer {
 public:
  Writer(Env& env, const ImportOptions& options, Directory& directory, std::vector<FundPlan>& funds,
         std::ostream& err)
      : env_(env),
        options_(options),
        directory_(directory),
        files_(directory.files),
        accounts_(directory.accounts),
        funds_(funds),
        err_(err) {}

  // ---- checking the registries ----

  // Each registry is opened before anything is written, so that one that cannot be
  // written stops the import first. Up to kKeptOpen of them stay open until they are
  // written; beyond that (each takes three descriptors) they are opened again then.
  static constexpr std::size_t kKeptOpen = 100;

  // The registries that do not exist yet are made then, after every existing one opened:
  // when one cannot be made (out of descriptors, no room), those made before it are
  // removed again, so that a failed import leaves no fund and no registry file behind.
  bool open_registries() {
    bool ok = true;
    for (FundPlan& f : funds_) {
      f.registry = std::make_unique<data::Table<RegistryRecord>>(files_, f.abbreviation);
      ok &= open_registry(f) && takes_changes(f);
      if (funds_.size() > kKeptOpen && f.registry->is_open()) (void)f.registry->close();
    }
    std::vector<FundPlan*> made;
    for (FundPlan& f : funds_) {
      if (!ok) break;
      if (f.access != Access::kMissing) continue;
      bool created = false;
      ok = create_registry(f, &created);
      if (created) made.push_back(&f);
      if (ok && funds_.size() > kKeptOpen) (void)f.registry->close();
    }
    if (!ok) {
      for (FundPlan* f : made)
        remove_registry(*f);
      err_ << "kestrel-csv: " << options_.file << ": nothing imported\n";
    }
    return ok;
  }

  // A registry that another station has open takes the rows one by one, through its
  // journal: one whose journal cannot be used (a link or a FIFO under its name) would
  // refuse them, and stops the import before anything is written.
  bool takes_changes(FundPlan& f) {
    if (f.access != Access::kShared) return true;
    const data::Status refusal = f.registry->file().opened().changes;
    if (refusal.ok()) return true;
    err_ << "kestrel-csv: "
         << failure(f.registry->paths().journal(), refusal.code(), refusal.os_error()) << '\n';
    return false;
  }

  // ---- writing ----

  // funds.csv: into ACCOUNTS in bulk when no station has it open, else fund by fund
  // through the update sequence.
  int write_funds() {
    if (!ensure_accounts()) return 1;
    const Alone alone = take_accounts();
    if (alone == Alone::kFailed) return 1;
    if (alone == Alone::kYes) return write_funds_alone();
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
      ok &= store_given(f, f.nav && !nav_stored);
    }
    return ok ? 0 : 1;
  }

  int write_transactions() {
    if (!ensure_accounts()) return 1;
    std::size_t total_rows = 0;
    for (const FundPlan& f : funds_)
      total_rows += f.rows.size();
    ProgressBar bar(err_, options_.progress, total_rows);
    std::size_t written = 0;
    const DayNumber today = (options_.clock ? *options_.clock : system_clock()).today();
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
      const RowsAdded added = f.access == Access::kExclusive ? add_in_bulk(f, today, bar, written)
                                                             : add_shared(f, today, bar, written);
      ok &= !added.failed;
      written += f.rows.size();
      if (added.count > 0 || f.rows.empty()) {
        // A registry that other stations write too is counted while the fund is held, so
        // that a total counted before their transactions never overwrites theirs.
        const bool shared = f.access == Access::kShared;
        ok &= rewrite(f, [&](AccountRecord& stored) {
          added.fold.apply(stored);
          stored.shares = Decimal<13, 3>::from(
              shared ? domain::registry_sums(*f.registry).total_shares : added.shares);
        });
      }
      (void)f.registry->close();
    }
    bar.end();
    return ok ? 0 : 1;
  }

 private:
  // Decides how the fund's registry is written, and keeps it open so: alone when no other
  // station has it open, shared when one does.
  bool open_registry(FundPlan& f) {
    auto& t = *f.registry;
    data::Status status = t.open(data::Sharing::kShared);
    if (status.is(data::kFileNotFound)) {
      f.access = Access::kMissing;
      return true;
    }
    const bool needs_rebuild = status.is(data::kRebuildKeys);
    if (status.ok() || needs_rebuild) {
      (void)t.close();  // not open when its keys want a rebuild
      status = t.open(data::Sharing::kExclusive);
      if (status.ok()) {
        f.access = Access::kExclusive;
        f.rebuild_first = needs_rebuild;
        return true;
      }
      if (status.is(data::kFileLocked)) {
        if (needs_rebuild) {
          err_ << "kestrel-csv: " << files_.path(t.name())
               << ": the registry's key files must be rebuilt, which needs the file to itself, "
                  "and another station has it open\n";
          return false;
        }
        status = t.open(data::Sharing::kShared);
        if (status.ok()) {
          f.access = Access::kShared;
          return true;
        }
      }
    }
    if (status.is(data::kFileLocked)) {
      err_ << "kestrel-csv: " << files_.path(t.name())
           << ": another station or import has the registry to itself (rebuilding its keys, "
              "deleting the fund or importing into it); import again once it is done\n";
    } else if (status.is(data::kReadOnly)) {
      (void)t.close();
      err_ << "kestrel-csv: " << files_.path(t.name()) << ": the registry can only be read here\n";
    } else {
      err_ << "kestrel-csv: " << failure_of(files_, t, status) << '\n';
    }
    return false;
  }

  // Opens a registry that did not exist: made, then opened alone (or shared when another
  // station opened it meanwhile). *created: this import made the file.
  bool create_registry(FundPlan& f, bool* created = nullptr) {
    auto& t = *f.registry;
    const data::Status made = t.create();
    if (made.ok()) {
      // Made here, not found made by another station meanwhile (which opens it shared).
      if (created) *created = t.file().opened().exclusive;
      (void)t.close();
      return open_registry(f) && f.access != Access::kMissing;
    }
    err_ << "kestrel-csv: " << failure_of(files_, t, made) << '\n';
    return false;
  }

  // Removes a registry that this import made and has to itself (its exclusive open keeps
  // every station out meanwhile).
  void remove_registry(FundPlan& f) {
    auto& t = *f.registry;
    if (!t.is_open()) (void)t.open(data::Sharing::kExclusive);
    if (!t.is_open()) return;
    for (const std::string& path : t.paths().all())
      (void)env_.remove(path);
    (void)t.close();
  }

  // What the file gives of a fund that exists: the NAV (when `nav`) as the NAV window sets
  // it (the marker following it), unless the file gives the marker too; the shares as
  // given. True when there was nothing to write, or it was written.
  bool store_given(const FundPlan& f, bool nav) {
    if (!nav && !f.marker && !f.shares) return true;
    return rewrite(f, [&f, nav](AccountRecord& stored) {
      if (nav) (void)domain::set_fund_nav(stored, *f.nav);
      if (f.marker) stored.up_or_down = *f.marker;
      if (f.shares) stored.shares = *f.shares;
    });
  }

  enum class Alone { kYes, kNo, kFailed };

  // ACCOUNTS opened here alone when no station has it open (kYes); else open shared again
  // (kNo), or kFailed, the reason reported, when it can be opened neither way.
  Alone take_accounts() {
    (void)accounts_.close();
    if (accounts_.open(data::Sharing::kExclusive).ok()) return Alone::kYes;
    const data::Status shared = accounts_.open(data::Sharing::kShared);
    if (shared.ok()) return Alone::kNo;
    err_ << "kestrel-csv: " << failure_of(files_, accounts_, shared) << '\n';
    return Alone::kFailed;
  }

  // funds.csv into ACCOUNTS open here alone: the new funds written in bulk (one sync, the
  // keys made anew), each as the fund form adds it and the file then gives its marker and
  // shares; then the funds that exist rewritten one by one, ACCOUNTS open shared again.
  int write_funds_alone() {
    // A fund that another station added since the file was read is taken as it stands:
    // looked for unless ACCOUNTS is empty or unchanged since.
    const bool look_again =
        accounts_.state().records > 0 && directory_.counter_when_read != accounts_.state().counter;
    std::vector<const FundPlan*> added;
    for (FundPlan& f : funds_) {
      if (!f.exists && look_again) (void)find_stored_fund(accounts_, f.abbreviation, &f);
      if (!f.exists) added.push_back(&f);
    }
    bool ok = true;
    if (!added.empty()) {
      std::size_t next = 0;  // the funds are asked for in their order, once each
      const data::BulkResult r =
          data::bulk_add(env_, accounts_, added.size(), [&](std::size_t, std::uint8_t* out) {
            const FundPlan& f = *added[next++];
            AccountRecord rec = new_fund(f, f.nav.value_or(Nav{}));
            if (f.marker) rec.up_or_down = *f.marker;
            if (f.shares) rec.shares = *f.shares;
            rec.encode(out);
          });
      if (r.error != data::kOk) {
        err_ << "kestrel-csv: " << failure(files_.path(accounts_.name()), r.error, r.os_error)
             << "; none of the file's new funds were added\n";
        ok = false;
      }
    }
    (void)accounts_.close();
    if (const data::Status shared = accounts_.open(data::Sharing::kShared); !shared.ok()) {
      err_ << "kestrel-csv: " << failure_of(files_, accounts_, shared) << '\n';
      return 1;
    }
    for (const FundPlan& f : funds_) {
      if (f.exists) ok &= store_given(f, f.nav.has_value());
    }
    return ok ? 0 : 1;
  }

  // A new fund as the fund form adds one: marker blank, no shares.
  static AccountRecord new_fund(const FundPlan& f, Nav nav) {
    AccountRecord rec;
    rec.name = f.name;
    rec.abbreviation = f.abbreviation;
    rec.nav = nav;
    return rec;
  }

  bool ensure_accounts() {
    if (accounts_.is_open()) return true;
    data::Status status = accounts_.create();
    if (status.ok()) status = accounts_.close();
    if (status.ok()) status = accounts_.open(data::Sharing::kShared);
    if (status.ok()) return true;
    err_ << "kestrel-csv: " << failure_of(files_, accounts_, status) << '\n';
    return false;
  }

  enum class Added { kAdded, kFound, kFailed };

  // Adds a new fund through the update sequence, as the fund form adds one (marker blank,
  // no shares). A fund of that abbreviation that another station added meanwhile is taken
  // as it stands (kFound).
  Added add_fund(FundPlan& f, Nav nav) {
    (void)accounts_.clear();
    accounts_.rec = new_fund(f, nav);
    data::FormCopy<AccountRecord> form;
    std::string message;
    const data::UpdateResult r =
        data::run_update(accounts_, "ACCOUNTS", Request::kAdd, form, &message, files_);
    if (r == data::UpdateResult::kWritten) {
      f.record = form.record;
      f.generation = form.generation;
      f.exists = true;
      return Added::kAdded;
    }
    if (r == data::UpdateResult::kDuplicate) {
      accounts_.rec.abbreviation = f.abbreviation;
      if (accounts_.read_by_key(AccountRecord::kAbbrevKey).ok()) {
        f.abbreviation = accounts_.rec.abbreviation.str();
        f.record = accounts_.current_record();
        f.generation = accounts_.file().current().generation;
        f.exists = true;
        return Added::kFound;
      }
    }
    err_ << "kestrel-csv: " << files_.path(accounts_.name()) << ": fund "
         << cp437_to_utf8(f.abbreviation) << ": " << message << '\n';
    return Added::kFailed;
  }

  bool rewrite(const FundPlan& f, const std::function<void(AccountRecord&)>& change) {
    const domain::FundWriteResult w =
        domain::rewrite_fund(accounts_, files_, {f.record, f.generation}, change);
    if (w == domain::FundWrite::kWritten) return true;
    if (w == domain::FundWrite::kGone) {
      err_ << "kestrel-csv: fund " << cp437_to_utf8(f.abbreviation)
           << " was deleted by another station meanwhile; its NAV and shares are not stored\n";
    } else {
      err_ << "kestrel-csv: "
           << failure(files_.path(accounts_.name()), w.status.code(), w.status.os_error())
           << ": fund " << cp437_to_utf8(f.abbreviation) << '\n';
    }
    return false;
  }

  // What adding a fund's rows to its registry left.
  struct RowsAdded {
    std::size_t count = 0;  // all the rows, or (a failure reported) fewer
    bool failed = false;
    domain::NavFold fold;  // the NAV and marker the added rows set
    Total shares;          // in bulk: the registry's total of shares after them
  };

  // Into a registry open here alone: its keys rebuilt first when they must be, the rows
  // appended with one sync (all or none of them).
  RowsAdded add_in_bulk(FundPlan& f, DayNumber today, ProgressBar& bar, std::size_t written) {
    auto& reg = *f.registry;
    RowsAdded added;
    if (f.rebuild_first) {
      if (const data::Status rebuilt = reg.rebuild_keys(); !rebuilt.ok()) {
        bar.end();
        err_ << "kestrel-csv: " << failure_of(files_, reg, rebuilt)
             << "; none of the fund's transactions were added\n";
        added.failed = true;
        return added;
      }
    }
    const std::uint32_t before = reg.state().records;
    added.shares = domain::registry_sums(reg).total_shares;
    // The rows are asked for in their order, once each.
    PlanRows::Cursor next = f.rows.begin();
    const data::BulkResult r = data::bulk_add(
        env_, reg, f.rows.size(),
        [&next](std::size_t, std::uint8_t* out) {
          next->encode(out);
          ++next;
        },
        [&](std::size_t n) { bar.at(written + n); });
    if (r.error != data::kOk) {
      bar.end();
      err_ << "kestrel-csv: " << failure(files_.path(reg.name()), r.error, r.os_error)
           << "; none of the fund's transactions were added\n";
      added.failed = true;
      return added;
    }
    added.count = f.rows.size();
    bool first = true;
    for (const RegistryRecord& rec : f.rows) {
      // The registry is empty before the first row only when it was before the import.
      added.fold.row(rec, today, first ? before : 1);
      added.shares += Total::from(rec.shares);
      first = false;
    }
    return added;
  }

  // Into a registry another station has open too: the update sequence's durable adds, one
  // by one, up to the first that fails.
  RowsAdded add_shared(FundPlan& f, DayNumber today, ProgressBar& bar, std::size_t written) {
    auto& reg = *f.registry;
    RowsAdded added;
    for (const RegistryRecord& rec : f.rows) {
      const std::uint32_t before = reg.state().records;
      reg.rec = rec;
      data::FormCopy<RegistryRecord> form;
      std::string message;
      const data::UpdateResult r =
          data::run_update(reg, "REGISTRY", Request::kAdd, form, &message, files_);
      if (r != data::UpdateResult::kWritten) {
        bar.end();
        err_ << "kestrel-csv: " << files_.path(reg.name()) << ": " << message << "; " << added.count
             << " of the fund's " << f.rows.size() << " transactions were added\n";
        added.failed = true;
        break;
      }
      added.fold.row(rec, today, before);
      bar.at(written + ++added.count);
    }
    return added;
  }

  Env& env_;
  const ImportOptions& options_;
  const Directory& directory_;
  data::Service& files_;
  data::Table<AccountRecord>& accounts_;
  std::vector<FundPlan>& funds_;
  std::ostream& err_;
};

}  // namespace

std::string failure(std::string_view where, int code, int os_code) {
  std::string text = std::string(where) + ": " + std::string(data::error_text(code)) + " (error " +
                     std::to_string(code) + ")";
  if (os_code != 0) text += ": " + data::os_error_text(os_code);
  return text;
}

bool open_accounts(Directory& directory, std::ostream& err) {
  data::Table<AccountRecord>& accounts = directory.accounts;
  data::Status status = accounts.open(data::Sharing::kShared);
  if (status.ok()) return true;
  if (status.is(data::kFileNotFound)) return true;  // made before writing
  if (status.is(data::kRebuildKeys)) {
    status = accounts.open(data::Sharing::kExclusive);
    if (status.is(data::kFileLocked)) {
      err << "kestrel-csv: " << directory.files.path(accounts.name())
          << ": its key files must be rebuilt, which needs the file to itself, and another "
             "station has it open; nothing imported\n";
      return false;
    }
    if (status.ok()) status = data::rebuild_and_share(accounts);
    if (status.ok()) return true;
  }
  if (status.is(data::kFileLocked)) {
    err << "kestrel-csv: " << directory.files.path(accounts.name())
        << ": another station has the file to itself; nothing imported\n";
    return false;
  }
  err << "kestrel-csv: " << failure_of(directory.files, accounts, status) << "; nothing imported\n";
  return false;
}

int write_plans(Env& env, const ImportOptions& options, Directory& directory, Kind kind,
                std::vector<FundPlan>& funds, std::ostream& err) {
  // Every import changes ACCOUNTS (a fund's NAV or shares, a new fund): one that ACCOUNTS
  // would refuse stops here, before any registry is made or written.
  const data::Status refusal = directory.accounts.file().opened().changes;
  if (!refusal.ok()) {
    const int code = refusal.code(), os_error = refusal.os_error();
    // A journal that cannot be used carries the host's error; a file opened for reading
    // only does not.
    const data::Table<AccountRecord>& accounts = directory.accounts;
    err << "kestrel-csv: "
        << failure(
               os_error != 0 ? accounts.paths().journal() : directory.files.path(accounts.name()),
               code, os_error)
        << "; nothing imported\n";
    return 1;
  }
  Writer writer(env, options, directory, funds, err);
  if (kind == Kind::kFunds) return writer.write_funds();
  if (!writer.open_registries()) return 1;
  return writer.write_transactions();
}

}  // namespace kestrel::exchange::import_detail
