// kestrel-csv import beside the stations: the bulk path and the update sequence's adds
// give the same registry, and the same ACCOUNTS for funds.csv; a kill or a power loss in
// the middle of either bulk path never leaves keys that are silently wrong; a station browsing the
// registry sees what the import added; a registry that another station holds stops the import
// before it writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/fault_env.h"
#include "exchange/import_browsing.h"
#include "exchange/import_fixture.h"
#include "harness/station_run.h"
#include "registry/registry_run.h"

namespace kestrel::exchange {
namespace {

using testing::ImportDir;
using testing::kTransactionsHeader;

// Counts the calls that change files; syncs are counted and made only when `real_sync`.
// At the call numbered kill_at the process kills itself, as a user or the system would.
class CountingEnv : public EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(posix_env()) {}
  OsError pwrite(int fd, const void* b, std::size_t n, std::uint64_t at) override {
    step();
    return EnvWrapper::pwrite(fd, b, n, at);
  }
  OsError sync(int fd) override {
    step();
    ++syncs;
    return real_sync ? EnvWrapper::sync(fd) : OsError{};
  }
  OsError truncate(int fd, std::uint64_t size) override {
    step();
    return EnvWrapper::truncate(fd, size);
  }
  OsError rename(const std::string& from, const std::string& to) override {
    step();
    return EnvWrapper::rename(from, to);
  }
  OsError remove(const std::string& path) override {
    step();
    return EnvWrapper::remove(path);
  }
  long calls = 0;
  long syncs = 0;
  long kill_at = 0;
  bool real_sync = true;

 private:
  void step() {
    if (++calls == kill_at) ::kill(::getpid(), SIGKILL);
  }
};

// The calls of an import of `calls` in all at which it is killed: spread over the whole of
// it (before the keys are marked, among the records, at the sync, in the rebuild, in the
// fund's write).
std::set<long> kill_points(long calls) {
  std::set<long> points = {1, 2, 3, 4, 5, calls - 2, calls - 1, calls};
  for (long k = 1; k <= 12; ++k)
    points.insert(std::max<long>(1, calls * k / 13));
  return points;
}

// The import of `text` (as the file `name`) in a child process that kills itself at call k.
void import_killed_at(ImportDir& d, const std::string& text, const char* name, long k) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CountingEnv env;
    env.kill_at = k;
    (void)d.import(text, name, env);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status)) << k;
}

// The fund Growth with a registry of 50 transactions, 10 of them deleted again (their
// slots on the free list, which adds take first).
void make_growth(ImportDir& d) {
  d.add_fund("Growth", "GROWTH__", 12.0);
  auto& r = d.registry("GROWTH__");
  for (int i = 0; i < 50; ++i) {
    r.rec = testing::transaction(make_date(1992, 1, 1) + i % 7, 10.0 + i);
    ASSERT_EQ(r.add().code(), data::kOk);
  }
  for (data::RecordNumber n : {3u, 17u, 4u, 40u, 22u, 9u, 31u, 50u, 1u, 12u}) {
    EXPECT_EQ(r.read(n).code(), data::kOk);
    ASSERT_EQ(r.erase().code(), data::kOk);
  }
  EXPECT_EQ(r.close().code(), data::kOk);
  EXPECT_EQ(d.station.accounts.close().code(), data::kOk);
}

// n transactions in random order of their dates, few dates so that many share one; the
// amount tells each row apart (row i: i + 1 cents more than 1000).
std::string rows_text(int n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const char* const actions[] = {"Deposit", "Withdraw", "Interest", "Capital Gain"};
  std::string text = kTransactionsHeader;
  for (int i = 0; i < n; ++i) {
    const auto ymd = *split_date(make_date(1990, 1, 1) + static_cast<DayNumber>(rng() % 60));
    const long cents = 100000 + i + 1;
    text += "GROWTH__,Growth," + std::to_string(ymd.year) + "-" + std::to_string(ymd.month) + "-" +
            std::to_string(ymd.day) + "," + actions[rng() % 4] + "," + std::to_string(cents / 100) +
            "." + std::to_string(cents % 100 / 10) + std::to_string(cents % 10) + "," +
            std::to_string(5 + rng() % 20) + ".00,\r\n";
  }
  return text;
}

template <class R>
struct StoredOf {
  data::RecordNumber n = 0;
  std::uint32_t generation = 0;
  R rec;
  friend bool operator==(const StoredOf&, const StoredOf&) = default;
};
using Stored = StoredOf<data::RegistryRecord>;
using StoredFund = StoredOf<data::AccountRecord>;

// The records of a table in record order, or in the order of its first key (by_key).
template <class R>
std::vector<StoredOf<R>> in_order(data::Table<R>& t, bool by_key, std::size_t key = 0) {
  std::vector<StoredOf<R>> out;
  if (by_key) {
    (void)t.position(data::Start::key(key));
  } else {
    (void)t.position(data::Start::records());
  }
  while (t.next().ok())
    out.push_back({t.current_record(), t.file().current().generation, t.rec});
  return out;
}

// The same file into the same registry in bulk, and through the update sequence while
// another station has the registry open: the same records, numbers and generations in
// the same key order, and the same fund.
TEST(ImportStations, TheBulkPathWritesWhatTheUpdateSequenceWrites) {
  const std::string text = rows_text(10000, 5);
  std::vector<Stored> registries[2];
  data::AccountRecord funds[2];
  long syncs[2] = {};
  for (const bool shared : {false, true}) {
    ImportDir d;
    make_growth(d);
    if (shared) d.registry("GROWTH__");  // open at this station meanwhile
    CountingEnv env;
    env.real_sync = false;  // the same writes, without waiting for the disk
    const testing::ImportRun r = d.import(text, "in.csv", env);
    ASSERT_EQ(r.status, 0) << r.err;
    if (d.station.registry.is_open()) (void)d.station.registry.close();
    auto& t = d.registry("GROWTH__");
    registries[shared] = in_order(t, true);
    EXPECT_EQ(t.close().code(), data::kOk);
    funds[shared] = d.stored_fund("GROWTH__");
    syncs[shared] = env.syncs;
  }
  EXPECT_EQ(registries[0].size(), 10040u);
  EXPECT_TRUE(registries[0] == registries[1]);
  EXPECT_EQ(funds[0], funds[1]);
  EXPECT_LT(syncs[0], 20);     // one for the records, a few for the keys and the fund
  EXPECT_GE(syncs[1], 10000);  // one per transaction
}

// The registry after a kill or a power loss: its keys are used only once they match the
// records (a rebuild first when they must be), the transactions that were there are there
// unchanged, and those of the import that stand are rows of the file in the slots the
// whole import gives them. Keys that the service takes as they are (no rebuild) go with
// all of the import or none of it.
struct AfterCrash {
  int open_code = 0;
  std::size_t imported = 0;
  std::set<std::size_t> rows;  // the import's rows that stand
};

AfterCrash check_registry(ImportDir& d, const std::vector<Stored>& before,
                          const std::vector<data::RecordNumber>& slot_of_row,
                          const std::vector<data::RegistryRecord>& row_recs) {
  AfterCrash a;
  testing::TestStation s(posix_env(), d.data.path());
  s.registry.set_name("GROWTH__");
  a.open_code = s.registry.open(data::Sharing::kShared).code();
  EXPECT_TRUE(a.open_code == data::kOk || a.open_code == data::kRebuildKeys) << a.open_code;
  if (a.open_code == data::kRebuildKeys) testing::TestStation::rebuild_and_open(s.registry);
  const std::vector<Stored> by_record = in_order(s.registry, false);
  std::vector<Stored> sorted = by_record;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Stored& x, const Stored& y) { return x.rec.date < y.rec.date; });
  EXPECT_TRUE(in_order(s.registry, true) == sorted) << "keys not those of the records";
  EXPECT_EQ(s.registry.state().records, by_record.size());
  std::map<data::RecordNumber, Stored> old;
  for (const Stored& b : before)
    old[b.n] = b;
  std::size_t kept = 0;
  for (const Stored& r : by_record) {
    if (const auto it = old.find(r.n); it != old.end() && it->second == r) {
      ++kept;
      continue;
    }
    const std::int64_t row = r.rec.transaction.units();
    const std::size_t i = static_cast<std::size_t>((row < 0 ? -row : row) - 100001);
    EXPECT_LT(i, row_recs.size());
    if (i >= row_recs.size()) continue;
    EXPECT_EQ(r.rec, row_recs[i]) << r.n;
    EXPECT_EQ(r.n, slot_of_row[i]) << i;
    a.rows.insert(i);
  }
  EXPECT_EQ(kept, before.size()) << "a transaction that was there is gone or changed";
  a.imported = a.rows.size();
  if (a.open_code == data::kOk) {
    EXPECT_TRUE(a.imported == 0 || a.imported == row_recs.size()) << a.imported;
  }
  // The keys told of every record the file holds: made anew from the slots alone, they
  // show the same ones.
  EXPECT_EQ(s.registry.close().code(), data::kOk);
  EXPECT_EQ(s.registry.open(data::Sharing::kExclusive).code(), data::kOk);
  EXPECT_EQ(s.registry.rebuild_keys().code(), data::kOk);
  EXPECT_TRUE(in_order(s.registry, false) == by_record) << "records the keys did not tell of";
  EXPECT_EQ(s.registry.close().code(), data::kOk);
  // The fund is there, whatever became of its last write.
  testing::TestStation::open_recovering(s.accounts);
  s.accounts.rec.abbreviation = "GROWTH__";
  EXPECT_EQ(s.accounts.read_by_key(data::AccountRecord::kAbbrevKey).code(), data::kOk);
  return a;
}

TEST(ImportStations, AKillOrAPowerLossInTheBulkPathNeverLeavesWrongKeys) {
  const int kRows = 20000;
  const std::string text = rows_text(kRows, 9);
  // The whole import once: the slot of each row, and the calls it makes.
  std::vector<Stored> before;
  std::vector<data::RecordNumber> slot_of_row(kRows);
  std::vector<data::RegistryRecord> row_recs(kRows);
  long calls = 0, writes = 0;
  {
    ImportDir d;
    make_growth(d);
    before = in_order(d.registry("GROWTH__"), false);
    EXPECT_EQ(d.station.registry.close().code(), data::kOk);
    CountingEnv env;
    env.real_sync = false;
    ASSERT_EQ(d.import(text, "in.csv", env).status, 0);
    calls = env.calls;
    auto& t = d.registry("GROWTH__");
    std::set<data::RecordNumber> old;
    for (const Stored& b : before)
      old.insert(b.n);
    for (const Stored& s : in_order(t, false)) {
      if (old.contains(s.n)) continue;
      const auto i = static_cast<std::size_t>(
          (s.rec.transaction.units() < 0 ? -s.rec.transaction.units() : s.rec.transaction.units()) -
          100001);
      slot_of_row[i] = s.n;
      row_recs[i] = s.rec;
    }
    EXPECT_EQ(t.close().code(), data::kOk);
    testing::FaultEnv fault;
    ImportDir d2;
    make_growth(d2);
    ASSERT_EQ(d2.import(text, "in.csv", fault).status, 0);
    writes = fault.writes;
  }
  bool partial_seen = false, rebuilt_seen = false;
  for (const long k : kill_points(calls)) {
    ImportDir d;
    make_growth(d);
    import_killed_at(d, text, "in.csv", k);
    const AfterCrash a = check_registry(d, before, slot_of_row, row_recs);
    // A kill keeps what was written: the rows written before it, in their order.
    EXPECT_TRUE(a.rows.empty() || *a.rows.rbegin() + 1 == a.rows.size()) << k;
    partial_seen |= a.imported > 0 && a.imported < row_recs.size();
    rebuilt_seen |= a.open_code == data::kRebuildKeys;
  }
  EXPECT_TRUE(partial_seen);
  EXPECT_TRUE(rebuilt_seen);
  // The power gone at writes spread over the import: what was not synced is lost, sector
  // by sector, at random.
  for (long k = 1; k <= 10; ++k) {
    ImportDir d;
    make_growth(d);
    testing::FaultEnv fault;
    fault.track_unsynced = true;
    fault.crash_at_write = std::max<long>(1, writes * k / 11);
    (void)d.import(text, "in.csv", fault);
    fault.torn_power_loss(static_cast<std::uint32_t>(k));
    (void)check_registry(d, before, slot_of_row, row_recs);
  }
}

// ---- funds.csv into ACCOUNTS ----------------------------------------------------------

std::string old_abbreviation(int i) {
  char a[16];
  std::snprintf(a, sizeof a, "OLD%05d", i);
  return a;
}

// 30 funds, some of them deleted again (their slots on the free list, which adds take
// first).
void make_funds(ImportDir& d) {
  for (int i = 0; i < 30; ++i)
    d.add_fund("Old " + std::to_string(i), old_abbreviation(i), 10.0 + i);
  auto& a = d.station.accounts;
  for (data::RecordNumber n : {3u, 17u, 4u, 22u, 9u, 30u, 1u, 12u}) {
    EXPECT_EQ(a.read(n).code(), data::kOk);
    ASSERT_EQ(a.erase().code(), data::kOk);
  }
  EXPECT_EQ(a.close().code(), data::kOk);
}

// funds.csv of n new funds (N0000000 ...; a marker and shares given to some), and new
// NAVs for four old ones.
std::string funds_text(int n) {
  const char* const markers[] = {"up", "down", "=", ""};
  std::string text = "name,abbreviation,nav,marker,shares\r\n";
  for (int i = 0; i < n; ++i) {
    char abbreviation[16];
    std::snprintf(abbreviation, sizeof abbreviation, "N%07d", i);
    text += "Fund " + std::to_string(i % 500) + "," + abbreviation + "," + std::to_string(i % 97) +
            "." + std::to_string(10 + i % 90) + "," + markers[i % 4] + "," +
            (i % 3 ? std::to_string(i) + ".125" : "") + "\r\n";
  }
  for (int i : {5, 6, 18, 27})
    text += "Old " + std::to_string(i) + "," + old_abbreviation(i) + ",7.77,,\r\n";
  return text;
}

// The index of a new fund of funds_text, by its abbreviation; -1 for an old one.
int new_index(const data::AccountRecord& f) {
  const std::string a = f.abbreviation.str();
  return a[0] == 'N' ? std::stoi(a.substr(1)) : -1;
}

// The same funds.csv into ACCOUNTS in bulk, and through the update sequence while another
// station has ACCOUNTS open: the same funds in the same slots, in the same order of both
// keys, with one sync for the new funds in bulk.
TEST(ImportStations, FundsInBulkAreThoseTheUpdateSequenceWrites) {
  const std::string text = funds_text(3000);
  std::vector<StoredFund> funds[2][3];
  long syncs[2] = {};
  for (const bool shared : {false, true}) {
    ImportDir d;
    make_funds(d);
    if (shared) testing::TestStation::open_recovering(d.station.accounts);
    CountingEnv env;
    env.real_sync = false;  // the same writes, without waiting for the disk
    const testing::ImportRun r = d.import(text, "funds.csv", env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (d.station.accounts.is_open()) (void)d.station.accounts.close();
    auto& a = d.station.accounts;
    testing::TestStation::open_recovering(a);
    funds[shared][0] = in_order(a, false);
    funds[shared][1] = in_order(a, true, data::AccountRecord::kAccountKey);
    funds[shared][2] = in_order(a, true, data::AccountRecord::kAbbrevKey);
    syncs[shared] = env.syncs;
  }
  EXPECT_GT(funds[0][0].size(), 3000u);
  for (int order = 0; order < 3; ++order) {
    ASSERT_EQ(funds[0][order].size(), funds[1][order].size()) << order;
    for (std::size_t i = 0; i < funds[0][order].size(); ++i) {
      // The update sequence writes a new fund twice when the file gives its marker or
      // shares (added, then rewritten): the slot's generation is all that tells them apart.
      EXPECT_EQ(funds[0][order][i].n, funds[1][order][i].n) << order << " " << i;
      EXPECT_EQ(funds[0][order][i].rec, funds[1][order][i].rec) << order << " " << i;
    }
  }
  EXPECT_LT(syncs[0], 40);    // one for the new funds, a few for the keys and the old funds
  EXPECT_GE(syncs[1], 3000);  // one per fund at least
}

// Another station adds a fund of the file after the rows were read and before the import
// has ACCOUNTS to itself: the import finds it and sets its NAV, as the update sequence's
// add finds it taken; the fund is there once.
TEST(ImportStations, AFundAddedMeanwhileIsNotAddedTwiceInBulk) {
  struct AddsMeanwhile : EnvWrapper {
    explicit AddsMeanwhile(ImportDir& dir) : EnvWrapper(posix_env()), d(dir) {}
    int open(const std::string& path, bool create_exclusive, bool* read_only) override {
      // ACCOUNTS opened shared for the reading, then again to be written in bulk.
      if (path.ends_with("ACCOUNTS.DAT") && ++opens == 2) {
        d.add_fund("Income", "INCOME__", 3.0);
        EXPECT_EQ(d.station.accounts.close().code(), data::kOk);
      }
      return EnvWrapper::open(path, create_exclusive, read_only);
    }
    ImportDir& d;
    int opens = 0;
  };
  ImportDir d;
  d.add_fund("Growth", "GROWTH__", 10.0);
  EXPECT_EQ(d.station.accounts.close().code(), data::kOk);
  AddsMeanwhile env(d);
  const std::string text = "name,abbreviation,nav\r\nIncome,INCOME__,5.00\r\nBonds,BONDS___,7\r\n";
  const testing::ImportRun r = d.import(text, "funds.csv", env);
  ASSERT_GE(env.opens, 2);
  EXPECT_EQ(r.status, 0) << r.err;
  (void)d.station.accounts.close();  // open or not, after the import
  testing::TestStation::open_recovering(d.station.accounts);
  std::vector<std::string> stored;
  for (const StoredFund& f : in_order(d.station.accounts, false))
    stored.push_back(f.rec.abbreviation.str() + " " + std::to_string(f.rec.nav.units()));
  EXPECT_EQ(stored, (std::vector<std::string>{"GROWTH__ 1000", "INCOME__ 500", "BONDS___ 700"}));
}

// ACCOUNTS after a kill or a power loss in the bulk path: its keys are used only once
// they match the records (a rebuild first when they must be), the funds that were there
// are there unchanged or with the NAV the file gives them, and the new funds that stand
// are those of the file in the slots the whole import gives them; keys taken as they are
// go with all of the new funds or none.
struct FundsAfterCrash {
  int open_code = 0;
  std::set<int> added;  // the new funds that stand
};

FundsAfterCrash check_accounts(ImportDir& d, const std::vector<StoredFund>& before,
                               const std::vector<StoredFund>& whole) {
  FundsAfterCrash c;
  testing::TestStation s(posix_env(), d.data.path());
  c.open_code = s.accounts.open(data::Sharing::kShared).code();
  EXPECT_TRUE(c.open_code == data::kOk || c.open_code == data::kRebuildKeys) << c.open_code;
  if (c.open_code == data::kRebuildKeys) testing::TestStation::rebuild_and_open(s.accounts);
  const std::vector<StoredFund> by_record = in_order(s.accounts, false);
  for (std::size_t key : {data::AccountRecord::kAccountKey, data::AccountRecord::kAbbrevKey}) {
    std::vector<StoredFund> by_key = in_order(s.accounts, true, key);
    std::sort(by_key.begin(), by_key.end(),
              [](const StoredFund& x, const StoredFund& y) { return x.n < y.n; });
    EXPECT_TRUE(by_key == by_record) << "keys not those of the records, key " << key;
  }
  std::map<data::RecordNumber, data::AccountRecord> old, final;
  for (const StoredFund& b : before)
    old[b.n] = b.rec;
  for (const StoredFund& w : whole)
    final[w.n] = w.rec;
  std::size_t kept = 0;
  for (const StoredFund& r : by_record) {
    if (const auto it = old.find(r.n); it != old.end()) {
      EXPECT_TRUE(r.rec == it->second || r.rec == final[r.n]) << r.n;
      ++kept;
      continue;
    }
    const int i = new_index(r.rec);
    EXPECT_GE(i, 0) << r.n;
    EXPECT_TRUE(final.contains(r.n) && final[r.n] == r.rec) << "fund " << i << " in " << r.n;
    c.added.insert(i);
  }
  EXPECT_EQ(kept, before.size()) << "a fund that was there is gone";
  if (c.open_code == data::kOk) {
    EXPECT_TRUE(c.added.empty() || c.added.size() == whole.size() - before.size())
        << c.added.size();
  }
  EXPECT_EQ(s.accounts.close().code(), data::kOk);
  return c;
}

TEST(ImportStations, AKillOrAPowerLossInTheFundsBulkPathNeverLeavesWrongKeys) {
  const int kFunds = 4000;
  const std::string text = funds_text(kFunds);
  std::vector<StoredFund> before, whole;
  long calls = 0, writes = 0;
  {
    ImportDir d;
    make_funds(d);
    testing::TestStation::open_recovering(d.station.accounts);
    before = in_order(d.station.accounts, false);
    EXPECT_EQ(d.station.accounts.close().code(), data::kOk);
    CountingEnv env;
    env.real_sync = false;
    ASSERT_EQ(d.import(text, "funds.csv", env).status, 0);
    calls = env.calls;
    testing::TestStation::open_recovering(d.station.accounts);
    whole = in_order(d.station.accounts, false);
    EXPECT_EQ(d.station.accounts.close().code(), data::kOk);
    testing::FaultEnv fault;
    ImportDir d2;
    make_funds(d2);
    ASSERT_EQ(d2.import(text, "funds.csv", fault).status, 0);
    writes = fault.writes;
  }
  ASSERT_EQ(whole.size(), before.size() + kFunds);
  bool partial_seen = false, rebuilt_seen = false;
  for (const long k : kill_points(calls)) {
    ImportDir d;
    make_funds(d);
    import_killed_at(d, text, "funds.csv", k);
    const FundsAfterCrash c = check_accounts(d, before, whole);
    // A kill keeps what was written: the new funds written before it, in their order.
    EXPECT_TRUE(c.added.empty() || *c.added.rbegin() + 1 == static_cast<int>(c.added.size())) << k;
    partial_seen |= !c.added.empty() && c.added.size() < static_cast<std::size_t>(kFunds);
    rebuilt_seen |= c.open_code == data::kRebuildKeys;
  }
  EXPECT_TRUE(partial_seen);
  EXPECT_TRUE(rebuilt_seen);
  for (long k = 1; k <= 10; ++k) {
    ImportDir d;
    make_funds(d);
    testing::FaultEnv fault;
    fault.track_unsynced = true;
    fault.crash_at_write = std::max<long>(1, writes * k / 11);
    (void)d.import(text, "funds.csv", fault);
    fault.torn_power_loss(static_cast<std::uint32_t>(k));
    (void)check_accounts(d, before, whole);
  }
}

// A station browsing the fund's registry while the import adds to it: the import goes
// through the update sequence; the browser's next page shows the new transactions, its
// figures include them, and the shares it stores on leaving too.
TEST(ImportStations, TheRegistryBrowserSeesTheImportedTransactions) {
  testing::RegistryRun r;  // Growth, NAV 11.00, its registry open at the browser
  r.add(make_date(1992, 1, 15), "Deposit", 1000.00, 10.00, 100.000);
  testing::TestDir inputs;
  const std::string csv = inputs.file("in.csv");
  std::ofstream(csv, std::ios::binary)
      << kTransactionsHeader << "GROWTH__,Growth,1992-02-01,Deposit,500.00,10.00,\r\n"
      << "GROWTH__,Growth,1992-03-01,Withdraw,200.00,10.00,\r\n"
      << "GROWTH__,Growth,1992-04-01,Interest,22.00,11.00,\r\n";
  const testing::BrowsedImport b = testing::import_while_browsing(r, csv);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(b.status, 0) << b.err;
  // The page in date order, the import's among them.
  EXPECT_EQ(r.at(4, 10, 8), "1/15/92");
  EXPECT_EQ(r.at(5, 10, 8), "2/01/92");
  EXPECT_EQ(r.at(6, 10, 8), "3/01/92");
  EXPECT_EQ(r.at(6, 21, 14), "$-200.00");
  EXPECT_EQ(r.at(7, 10, 8), "4/01/92");
  EXPECT_EQ(r.at(7, 4, 1), "I");
  EXPECT_EQ(r.at(19, 67, 13), "$1,500.00");  // purchases
  EXPECT_EQ(r.at(22, 40, 13), "132.000");    // 100 + 50 - 20 + 2
  const data::AccountRecord f = r.stored_fund();
  EXPECT_EQ(f.shares.units(), 132000);
  EXPECT_EQ(f.nav.units(), 1100);
}

// A registry that another station holds exclusively, or whose keys must be rebuilt while
// another station has it open: the import says so, exits 1 and writes nothing, neither
// the new fund of the same file nor anything else.
TEST(ImportStations, ARegistryHeldElsewhereStopsTheImportBeforeItWrites) {
  for (const bool rebuild : {false, true}) {
    ImportDir d;
    make_growth(d);
    testing::TestStation other(posix_env(), d.data.path());
    other.registry.set_name("GROWTH__");
    if (rebuild) {
      ASSERT_EQ(other.registry.open(data::Sharing::kShared).code(), data::kOk);
      std::filesystem::remove(d.data.file("GROWTH__.IX1"));
    } else {
      ASSERT_EQ(other.registry.open(data::Sharing::kExclusive).code(), data::kOk);
    }
    const auto files = d.files();
    const testing::ImportRun r = d.import(std::string(kTransactionsHeader) +
                                          "NEWF,New Fund,1992-09-01,Deposit,100,10,\r\n"
                                          "GROWTH__,Growth,1992-09-01,Deposit,100,10,\r\n");
    EXPECT_EQ(r.status, 1) << rebuild;
    const std::string path = d.data.file("GROWTH__.DAT");
    EXPECT_EQ(r.err,
              "kestrel-csv: " + path +
                  (rebuild ? ": the registry's key files must be rebuilt, which needs the file "
                             "to itself, and another station has it open\n"
                           : ": another station or import has the registry to itself (rebuilding "
                             "its keys, deleting the fund or importing into it); import again "
                             "once it is done\n") +
                  "kestrel-csv: " + d.inputs.file("in.csv") + ": nothing imported\n")
        << rebuild;
    EXPECT_EQ(d.files(), files) << rebuild;
  }
}

}  // namespace
}  // namespace kestrel::exchange
