// The indexed-file service beside SQLite doing the same work on the same records: full
// passes in record-number and key order, positioning plus a page of 14, durable adds,
// and rebuilding the keys. Both sides read inside one lock / read transaction per pass.
// The second argument of the passes and of the positioning is the order of the dates
// against the record numbers: 0 nearly sorted, 1 a tenth of the records back-dated, 2
// random; both sides get the same records in the same order. The memory benchmarks run
// each side's work in a process of its own (data_memory) and report its peak resident
// size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "data/records.h"
#include "data/table.h"

namespace {

using namespace kestrel;
using namespace kestrel::data;

// Building the fixtures needs no durability.
class NoSyncEnv : public EnvWrapper {
 public:
  NoSyncEnv() : EnvWrapper(posix_env()) {}
  OsError sync(int) override { return {}; }
};

long rss_kb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The order of the dates against the record numbers (the benchmarks' second argument).
enum DateOrder : long { kNearlySorted = 0, kTenthBackDated = 1, kRandom = 2 };

// Record i of n: its date is near i/40 days after the start, or (a tenth of the records)
// up to a year before its neighbours', or anywhere in the same span of days.
RegistryRecord make_record(std::mt19937& rng, long i, long n = 0, long order = kNearlySorted) {
  RegistryRecord r;
  const DayNumber first = make_date(1990, 1, 1);
  const auto days = static_cast<DayNumber>(std::max<long>(1, n / 40));
  auto near = static_cast<DayNumber>(i / 40) + static_cast<DayNumber>(rng() % 3);
  if (order == kTenthBackDated && rng() % 10 == 0) {
    near = std::max<DayNumber>(0, near - 30 - static_cast<DayNumber>(rng() % 335));
  } else if (order == kRandom) {
    near = static_cast<DayNumber>(rng() % static_cast<unsigned>(days));
  }
  r.date = first + near;
  r.transaction = Decimal<11, 2>::from_units(static_cast<std::int64_t>(rng() % 10000000));
  r.nav = Decimal<7, 2>::from_units(1000 + static_cast<std::int64_t>(rng() % 5000));
  r.shares = Decimal<9, 3>::from_units(static_cast<std::int64_t>(rng() % 100000000));
  r.action = "Deposit";
  return r;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

void exec(sqlite3* db, const char* sql) {
  check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

// One directory per size and order of dates, holding GROWTH__.DAT and reg.db with the
// same records.
struct Fixture {
  std::string dir;
  long n = 0;
  long order = kNearlySorted;
};

// The fixtures' directories go when the benchmark ends.
struct Fixtures : std::map<std::pair<long, long>, Fixture> {
  ~Fixtures() {
    for (auto& entry : *this) {
      std::error_code ec;
      std::filesystem::remove_all(entry.second.dir, ec);
    }
  }
};

const Fixture& fixture(long n, long order = kNearlySorted) {
  static Fixtures made;
  auto it = made.find({n, order});
  if (it != made.end()) return it->second;
  Fixture f;
  f.n = n;
  f.order = order;
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  f.dir = tmpl;
  NoSyncEnv env;
  Service service(env, f.dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  t.create();
  sqlite3* db = nullptr;
  check(sqlite3_open((f.dir + "/reg.db").c_str(), &db), db);
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  exec(db,
       "CREATE TABLE reg(id INTEGER PRIMARY KEY, date INTEGER, tx INTEGER, nav INTEGER, "
       "shares INTEGER, action TEXT); CREATE INDEX reg_date ON reg(date);");
  exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO reg(date,tx,nav,shares,action) VALUES(?,?,?,?,?)", -1,
                           &ins, nullptr),
        db);
  std::mt19937 rng(1);
  for (long i = 0; i < n; ++i) {
    t.rec = make_record(rng, i, n, order);
    t.add();
    sqlite3_bind_int(ins, 1, t.rec.date);
    sqlite3_bind_int64(ins, 2, t.rec.transaction.units());
    sqlite3_bind_int64(ins, 3, t.rec.nav.units());
    sqlite3_bind_int64(ins, 4, t.rec.shares.units());
    sqlite3_bind_text(ins, 5, t.rec.action.data(), 12, SQLITE_STATIC);
    check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
  sqlite3_close(db);
  t.close();
  return made.emplace(std::make_pair(n, order), f).first->second;
}

// Every size with every order of dates.
void sizes_and_orders(benchmark::internal::Benchmark* b) {
  for (const long n : {100000L, 1000000L}) {
    for (const long order : {kNearlySorted, kTenthBackDated, kRandom})
      b->Args({n, order});
  }
}

sqlite3* open_sqlite(const Fixture& f) {
  sqlite3* db = nullptr;
  check(sqlite3_open((f.dir + "/reg.db").c_str(), &db), db);
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  return db;
}

// ---- full pass in record-number order -------------------------------------------------

void BM_Kestrel_RecordOrderPass(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  Service service(posix_env(), f.dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  t.open_shared();
  std::int64_t sum = 0;
  std::size_t cache = 0;
  for (auto _ : state) {
    t.set_order();
    for (t.next(); t.error() == kOk; t.next())
      sum += t.rec.shares.units();
    cache = std::max(cache, t.file().cached_bytes());
    t.drop_read_ahead();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * f.n);
  // What the service holds in memory, whatever the file size.
  state.counters["cache_kb"] = static_cast<double>(cache / 1024);
  state.counters["rss_kb"] = static_cast<double>(rss_kb());
}
BENCHMARK(BM_Kestrel_RecordOrderPass)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond);

void sqlite_pass(benchmark::State& state, const char* sql) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  sqlite3* db = open_sqlite(f);
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
  std::int64_t sum = 0;
  for (auto _ : state) {
    exec(db, "BEGIN");
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0) + sqlite3_column_int64(st, 1) + sqlite3_column_int64(st, 2) +
             sqlite3_column_int64(st, 3) + sqlite3_column_bytes(st, 4);
    }
    sqlite3_reset(st);
    exec(db, "COMMIT");
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * f.n);
  state.counters["rss_kb"] = static_cast<double>(rss_kb());
}

void BM_Sqlite_TableScan(benchmark::State& state) {
  sqlite_pass(state, "SELECT date, tx, nav, shares, action FROM reg");
}
BENCHMARK(BM_Sqlite_TableScan)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond);

// ---- full pass in key order -------------------------------------------------------------

void BM_Kestrel_KeyOrderPass(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  Service service(posix_env(), f.dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  t.open_shared();
  std::int64_t sum = 0;
  std::size_t cache = 0;
  for (auto _ : state) {
    t.set_order(RegistryRecord::kRegistryKey);
    for (t.next(); t.error() == kOk; t.next())
      sum += t.rec.shares.units();
    cache = std::max(cache, t.file().cached_bytes());
    t.drop_read_ahead();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * f.n);
  // What the service holds in memory, whatever the file size.
  state.counters["cache_kb"] = static_cast<double>(cache / 1024);
  state.counters["rss_kb"] = static_cast<double>(rss_kb());
}
BENCHMARK(BM_Kestrel_KeyOrderPass)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond);

void BM_Sqlite_IndexOrderScan(benchmark::State& state) {
  sqlite_pass(state,
              "SELECT date, tx, nav, shares, action FROM reg INDEXED BY reg_date ORDER BY date");
}
BENCHMARK(BM_Sqlite_IndexOrderScan)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond);

// ---- positioning by key plus a page of 14 ----------------------------------------------

void BM_Kestrel_PositionAndPage(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  Service service(posix_env(), f.dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  t.open_shared();
  std::mt19937 rng(5);
  const DayNumber first = make_date(1990, 1, 1);
  const auto days = static_cast<DayNumber>(f.n / 40);
  std::int64_t sum = 0;
  for (auto _ : state) {
    t.rec.date = first + static_cast<DayNumber>(rng() % static_cast<unsigned>(days));
    t.position(RegistryRecord::kRegistryKey);
    for (int i = 0; i < 14; ++i) {
      t.next();
      sum += t.rec.shares.units();
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Kestrel_PositionAndPage)->Apply(sizes_and_orders)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_LookupAndSteps(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  sqlite3* db = open_sqlite(f);
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db,
                           "SELECT date, tx, nav, shares, action FROM reg WHERE date >= ? "
                           "ORDER BY date, id LIMIT 14",
                           -1, &st, nullptr),
        db);
  std::mt19937 rng(5);
  const DayNumber first = make_date(1990, 1, 1);
  const auto days = static_cast<DayNumber>(f.n / 40);
  std::int64_t sum = 0;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, first + static_cast<DayNumber>(rng() % static_cast<unsigned>(days)));
    while (sqlite3_step(st) == SQLITE_ROW)
      sum += sqlite3_column_int64(st, 3);
    sqlite3_reset(st);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_Sqlite_LookupAndSteps)->Apply(sizes_and_orders)->Unit(benchmark::kMicrosecond);

// ---- durable add ------------------------------------------------------------------------

void BM_Kestrel_DurableAdd(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  Service service(posix_env(), f.dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  t.open_shared();
  std::mt19937 rng(9);
  for (auto _ : state) {
    t.rec = make_record(rng, f.n);
    t.add();
  }
  // Take the added records out again (after the timed loop) so that the other
  // benchmarks see the same file.
  t.set_order();
  for (t.previous(); t.error() == kOk && t.current_record() > f.n; t.previous())
    t.erase();
}
BENCHMARK(BM_Kestrel_DurableAdd)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_CommittedInsert(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  sqlite3* db = open_sqlite(f);
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO reg(date,tx,nav,shares,action) VALUES(?,?,?,?,?)", -1,
                           &ins, nullptr),
        db);
  std::mt19937 rng(9);
  for (auto _ : state) {
    const RegistryRecord r = make_record(rng, f.n);
    sqlite3_bind_int(ins, 1, r.date);
    sqlite3_bind_int64(ins, 2, r.transaction.units());
    sqlite3_bind_int64(ins, 3, r.nav.units());
    sqlite3_bind_int64(ins, 4, r.shares.units());
    sqlite3_bind_text(ins, 5, r.action.data(), 12, SQLITE_TRANSIENT);
    check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  char sql[96];
  std::snprintf(sql, sizeof sql, "DELETE FROM reg WHERE id > %ld", f.n);
  exec(db, sql);
  sqlite3_close(db);
}
BENCHMARK(BM_Sqlite_CommittedInsert)->Arg(100000)->Unit(benchmark::kMicrosecond);

// ---- rebuilding the keys ----------------------------------------------------------------

void BM_Kestrel_RebuildKeys(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  Service service(posix_env(), f.dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  t.open_exclusive();
  for (auto _ : state)
    t.rebuild_keys();
  state.counters["rss_kb"] = static_cast<double>(rss_kb());
}
BENCHMARK(BM_Kestrel_RebuildKeys)
    ->Args({1000000, kNearlySorted})
    ->Args({1000000, kRandom})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_Sqlite_CreateIndex(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  sqlite3* db = open_sqlite(f);
  for (auto _ : state) {
    state.PauseTiming();
    exec(db, "DROP INDEX reg_date");
    state.ResumeTiming();
    exec(db, "CREATE INDEX reg_date ON reg(date)");
  }
  sqlite3_close(db);
}
BENCHMARK(BM_Sqlite_CreateIndex)
    ->Args({1000000, kNearlySorted})
    ->Args({1000000, kRandom})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- memory, each side in a process of its own ----------------------------------------

// Runs the memory driver on a fixture and reports its peak resident size (getrusage of
// the child), what the work added to the driver's own (the same driver doing nothing),
// and the size of the files the work reads.
long driver_peak_kb(const Fixture& f, const char* work) {
  const std::string n = std::to_string(f.n);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(3);
    ::execl(KESTREL_DATA_MEMORY, KESTREL_DATA_MEMORY, f.dir.c_str(), n.c_str(), work,
            static_cast<char*>(nullptr));
    ::_exit(3);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

void in_driver(benchmark::State& state, const Fixture& f, const char* work,
               std::uint64_t file_bytes) {
  long peak_kb = 0;
  for (auto _ : state) {
    peak_kb = driver_peak_kb(f, work);
    if (peak_kb < 0) {
      state.SkipWithError("the memory driver failed");
      return;
    }
  }
  const long idle_kb = driver_peak_kb(f, "none");
  state.counters["peak_rss_kb"] = static_cast<double>(peak_kb);
  state.counters["grown_kb"] = static_cast<double>(std::max(0L, peak_kb - idle_kb));
  state.counters["file_kb"] = static_cast<double>(file_bytes / 1024);
}

std::uint64_t size_of(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// A key-order pass, a record-order pass and 1000 positionings with a page of 14.
void BM_Kestrel_PassMemory(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  in_driver(state, f, "kestrel-pass",
            size_of(f.dir + "/GROWTH__.DAT") + size_of(f.dir + "/GROWTH__.IX1"));
}
BENCHMARK(BM_Kestrel_PassMemory)
    ->Args({100000, kRandom})
    ->Args({1000000, kRandom})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Sqlite_PassMemory(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  in_driver(state, f, "sqlite-pass", size_of(f.dir + "/reg.db"));
}
BENCHMARK(BM_Sqlite_PassMemory)
    ->Args({100000, kRandom})
    ->Args({1000000, kRandom})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Kestrel_RebuildMemory(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  in_driver(state, f, "kestrel-rebuild", size_of(f.dir + "/GROWTH__.DAT"));
}
BENCHMARK(BM_Kestrel_RebuildMemory)
    ->Args({100000, kRandom})
    ->Args({1000000, kRandom})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Sqlite_CreateIndexMemory(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  in_driver(state, f, "sqlite-index", size_of(f.dir + "/reg.db"));
}
BENCHMARK(BM_Sqlite_CreateIndexMemory)
    ->Args({100000, kRandom})
    ->Args({1000000, kRandom})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
