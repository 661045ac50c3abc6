// What the benchmark programs share: fixtures built without syncs in temporary directories
// removed at exit, a screen that shows nothing, the registry records they fill their
// fixtures with, the SQLite side's checks, and programs run as processes of their own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/date.h"
#include "core/decimal.h"
#include "core/time_of_day.h"
#include "data/records.h"
#include "data/table.h"
#include "harness/test_dir.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/env.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#endif

extern char** environ;

namespace kestrel::bench {

// A step that fails only when the machine or the fixture is broken: the benchmark stops
// at once rather than measure something else.
inline void require(const data::Status& s) {
  if (!s.ok()) std::abort();
}

// The host's files without syncs: building a fixture needs no durability.
class NoSyncEnv : public EnvWrapper {
 public:
  NoSyncEnv() : EnvWrapper(posix_env()) {}
  OsError sync(int) override { return {}; }
};

// A screen that shows nothing, a keyboard that never has a key, a clock that stands still.
struct NullDisplay : Display {
  void present(const CellBuffer&, const CursorState&) override {}
  void beep() override {}
};
struct NullKeyboard : Keyboard {
  std::optional<keys::Key> read(std::chrono::milliseconds) override { return std::nullopt; }
  std::optional<keys::Key> peek() override { return std::nullopt; }
};
class FixedClock : public Clock {
 public:
  explicit FixedClock(DayNumber today = make_date(1995, 1, 1), TimeOfDay time = 0)
      : today_(today), time_(time) {}
  DayNumber today() override { return today_; }
  TimeOfDay time_of_day() override { return time_; }
  std::int64_t ticks() override { return 0; }

 private:
  DayNumber today_;
  TimeOfDay time_;
};

// A new directory in the system's temporary directory, removed with all it holds when
// this goes: the tests' own.
using TempDir = kestrel::testing::TestDir;

// One fixture directory per key (a size, say), made and filled the first time it is asked
// for and removed when the program ends (this is meant to be a function's static).
template <class Key>
class Fixtures {
 public:
  // The directory of `key`; `fill(path)` fills it when it is new.
  template <class Fill>
  const std::string& get(const Key& key, Fill fill) {
    if (auto it = dirs_.find(key); it != dirs_.end()) return it->second.path();
    const std::string& path = dirs_.try_emplace(key).first->second.path();
    fill(path);
    return path;
  }

 private:
  std::map<Key, TempDir> dirs_;
};

// ACCOUNTS.DAT made afresh in the service's directory with n funds, fund i filled in by
// fill(i, record).
template <class Fill>
void make_accounts(data::Service& service, long n, Fill fill) {
  data::Table<data::AccountRecord> accounts(service, "ACCOUNTS.DAT");
  require(accounts.create());
  for (long i = 0; i < n; ++i) {
    fill(i, accounts.rec);
    require(accounts.add());
  }
  require(accounts.close());
}

// ACCOUNTS.DAT made afresh with one fund.
inline void add_fund(data::Service& service, const char* name, const char* abbreviation,
                     Decimal<7, 2> nav = {}) {
  make_accounts(service, 1, [&](long, data::AccountRecord& r) {
    r.name = name;
    r.abbreviation = abbreviation;
    r.nav = nav;
  });
}

// DEFAULT.DAT made afresh with `device` as the output device.
inline void write_default_device(data::Service& service, const char* device) {
  data::Table<data::DefaultRecord> defaults(service, "DEFAULT.DAT");
  require(defaults.create());
  defaults.rec.device = device;
  require(defaults.add());
  require(defaults.close());
}

// The abbreviation of the i-th of many funds: F0000000, F0000001, ...
inline std::string numbered_abbreviation(long i) {
  char abbrev[24];
  std::snprintf(abbrev, sizeof abbrev, "F%07ld", i % 10000000);
  return abbrev;
}

// ---- registry records -------------------------------------------------------------------

inline constexpr const char* kActions[] = {"Deposit", "Withdraw", "Interest", "Capital Gain"};

// The order of the dates against the record numbers.
enum DateOrder : long { kNearlySorted = 0, kTenthBackDated = 1, kRandom = 2 };

// The date of record i of n: near i/40 days after 1 January 1990, or (kTenthBackDated, a
// tenth of the records) up to a year before its neighbours', or (kRandom) anywhere in the
// same span of days.
inline DayNumber record_date(std::mt19937& rng, long i, DateOrder order, long n = 0) {
  const auto days = static_cast<DayNumber>(std::max<long>(1, n / 40));
  auto near = static_cast<DayNumber>(i / 40) + static_cast<DayNumber>(rng() % 3);
  if (order == kTenthBackDated && rng() % 10 == 0) {
    near = std::max<DayNumber>(0, near - 30 - static_cast<DayNumber>(rng() % 335));
  } else if (order == kRandom) {
    near = static_cast<DayNumber>(rng() % static_cast<unsigned>(days));
  }
  return make_date(1990, 1, 1) + near;
}

// The amount, the NAV and the shares, drawn in that order; sign -1 makes a withdrawal's.
inline void random_amounts(std::mt19937& rng, data::RegistryRecord& r, std::int64_t sign = 1) {
  r.transaction = Decimal<11, 2>::from_units(sign * static_cast<std::int64_t>(rng() % 10000000));
  r.nav = Decimal<7, 2>::from_units(1000 + static_cast<std::int64_t>(rng() % 5000));
  r.shares = Decimal<9, 3>::from_units(sign * static_cast<std::int64_t>(rng() % 100000000));
}

// Record i as typed in no order (a tenth back-dated), any action, every amount positive.
inline data::RegistryRecord make_record(std::mt19937& rng, long i) {
  data::RegistryRecord r;
  r.date = record_date(rng, i, kTenthBackDated);
  random_amounts(rng, r);
  r.action = kActions[rng() % 4];
  return r;
}

// Record i (of n) as typed with its date in the given order (by default in no order, a
// tenth back-dated), a quarter of them withdrawals with negative amounts, the rest
// deposits or capital gains.
inline data::RegistryRecord make_signed_record(std::mt19937& rng, long i,
                                               DateOrder order = kTenthBackDated, long n = 0) {
  data::RegistryRecord r;
  r.date = record_date(rng, i, order, n);
  const bool withdrawal = rng() % 4 == 1;
  r.action = withdrawal ? "Withdraw" : kActions[(rng() % 3) * 2 % 4];
  random_amounts(rng, r, withdrawal ? -1 : 1);
  return r;
}

// Record i of n, a deposit, its date in the given order.
inline data::RegistryRecord make_deposit(std::mt19937& rng, long i, long n = 0,
                                         DateOrder order = kNearlySorted) {
  data::RegistryRecord r;
  r.date = record_date(rng, i, order, n);
  random_amounts(rng, r);
  r.action = "Deposit";
  return r;
}

// ---- the SQLite side --------------------------------------------------------------------

#if __has_include(<sqlite3.h>)

inline void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

inline void exec(sqlite3* db, const char* sql) {
  check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

// dir/reg.db, opened as the benchmarks read and write it: WAL, every commit synced.
inline sqlite3* open_reg_db(const std::string& dir) {
  sqlite3* db = nullptr;
  check(sqlite3_open((dir + "/reg.db").c_str(), &db), db);
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  return db;
}

// How reg.db's table reg(id, date, tx, nav, shares, action) is made beside a registry:
// with an index on the date or without, left in WAL mode or given a rollback journal at
// the end, the action as the record's 12 bytes or as its text.
struct RegDb {
  bool date_index;
  bool rollback_journal;
  enum Action { kWholeField, kClippedText } action;
};

// Makes the registry `table` in dir with n records, without syncs, and reg.db in dir with
// the same rows; record i is make(i).
template <class Make>
void fill_registry(const std::string& dir, const char* table, long n, const RegDb& how, Make make) {
  NoSyncEnv env;
  data::Service service(env, dir);
  data::Table<data::RegistryRecord> t(service, table);
  require(t.create());
  sqlite3* db = nullptr;
  check(sqlite3_open((dir + "/reg.db").c_str(), &db), db);
  exec(db,
       "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; CREATE TABLE reg(id INTEGER PRIMARY "
       "KEY, date INTEGER, tx INTEGER, nav INTEGER, shares INTEGER, action TEXT);");
  if (how.date_index) exec(db, "CREATE INDEX reg_date ON reg(date);");
  exec(db, "BEGIN;");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO reg(date,tx,nav,shares,action) VALUES(?,?,?,?,?)", -1,
                           &ins, nullptr),
        db);
  for (long i = 0; i < n; ++i) {
    t.rec = make(i);
    require(t.add());
    sqlite3_bind_int(ins, 1, t.rec.date);
    sqlite3_bind_int64(ins, 2, t.rec.transaction.units());
    sqlite3_bind_int64(ins, 3, t.rec.nav.units());
    sqlite3_bind_int64(ins, 4, t.rec.shares.units());
    if (how.action == RegDb::kWholeField) {
      sqlite3_bind_text(ins, 5, t.rec.action.data(), 12, SQLITE_STATIC);
    } else {
      const std::string action(t.rec.action.clipped());
      sqlite3_bind_text(ins, 5, action.c_str(), -1, SQLITE_TRANSIENT);
    }
    check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
  if (how.rollback_journal) exec(db, "PRAGMA journal_mode=DELETE;");
  sqlite3_close(db);
  require(t.close());
}

#endif

// ---- other processes --------------------------------------------------------------------

// In a child that measures itself: writes its peak resident size in kB to fd and ends.
[[noreturn]] inline void exit_with_peak_kb(int fd) {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const long kb = u.ru_maxrss;
  if (::write(fd, &kb, sizeof kb) != static_cast<ssize_t>(sizeof kb)) ::_exit(1);
  ::_exit(0);
}

// In its parent: the peak the child wrote to fd (closed afterwards), once the child ended.
inline long child_peak_kb(int fd, pid_t child) {
  long kb = 0;
  if (::read(fd, &kb, sizeof kb) != static_cast<ssize_t>(sizeof kb)) std::abort();
  ::close(fd);
  int status = 0;
  ::waitpid(child, &status, 0);
  return kb;
}

// The program `name` as found on PATH, or "" when it is not there.
inline std::string find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

// What run_program gives when the program could not be started at all.
inline constexpr int kNotStarted = -1;

// Runs a program by its argument vector (found on PATH when its name has no '/') and waits
// for it; its standard output goes to the file `out` (made or emptied) when one is named.
// Its exit status, 128 + the signal that ended it, or kNotStarted; *peak_kb, when asked
// for, its peak resident size in kB.
inline int run_program(const std::vector<std::string>& args, const std::string& out = {},
                       long* peak_kb = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return kNotStarted;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return kNotStarted;
  if (peak_kb) *peak_kb = usage.ru_maxrss;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace kestrel::bench
