// The indexed-file service beside SQLite doing the same work on the same records: full
// passes in record-number and key order, positioning plus a page of 14, durable adds,
// and rebuilding the keys. Both sides read inside one lock / read transaction per pass.
// The second argument of the passes and of the positioning is the order of the dates
// against the record numbers: 0 nearly sorted, 1 a tenth of the records back-dated, 2
// random; both sides get the same records in the same order. Memory is measured only by
// the memory benchmarks, which run each side's work in a process of its own (data_memory)
// and report the peak resident size it reads of itself: the resident size of this process
// holds the fixtures and every case before, whichever side runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "data/records.h"
#include "data/table.h"

namespace {

using namespace kestrel;
using namespace kestrel::data;
using namespace kestrel::bench;

// One directory per size and order of dates, holding GROWTH__.DAT and reg.db with the
// same records.
struct Fixture {
  std::string dir;
  long n = 0;
  long order = kNearlySorted;
};

Fixture fixture(long n, long order = kNearlySorted) {
  static Fixtures<std::pair<long, long>> made;
  const std::string& dir = made.get({n, order}, [n, order](const std::string& path) {
    std::mt19937 rng(1);
    fill_registry(path, "GROWTH__", n, {true, false, RegDb::kWholeField}, [&rng, n, order](long i) {
      return make_deposit(rng, i, n, static_cast<DateOrder>(order));
    });
  });
  return {dir, n, order};
}

// Every size with every order of dates.
void sizes_and_orders(benchmark::internal::Benchmark* b) {
  for (const long n : {100000L, 1000000L}) {
    for (const long order : {kNearlySorted, kTenthBackDated, kRandom})
      b->Args({n, order});
  }
}

// ---- full pass in record-number order -------------------------------------------------

void BM_Kestrel_RecordOrderPass(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  Service service(posix_env(), f.dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  require(t.open(data::Sharing::kShared));
  std::int64_t sum = 0;
  std::size_t cache = 0;
  for (auto _ : state) {
    (void)t.position(data::Start::records());
    while (t.next().ok())
      sum += t.rec.shares.units();
    cache = std::max(cache, t.file().read_ahead().bytes());
    t.file().read_ahead().drop();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * f.n);
  // What the service holds in memory, whatever the file size.
  state.counters["cache_kb"] = static_cast<double>(cache / 1024);
}
BENCHMARK(BM_Kestrel_RecordOrderPass)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond);

void sqlite_pass(benchmark::State& state, const char* sql) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  sqlite3* db = open_reg_db(f.dir);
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
}

void BM_Sqlite_TableScan(benchmark::State& state) {
  sqlite_pass(state, "SELECT date, tx, nav, shares, action FROM reg");
}
BENCHMARK(BM_Sqlite_TableScan)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond);

// ---- full pass in key order -------------------------------------------------------------

// The host's files, counting what is read from them.
class CountingEnv : public EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(posix_env()) {}
  OsError pread(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t* got) override {
    const OsError e = EnvWrapper::pread(fd, buf, n, offset, got);
    bytes += *got;
    ++calls;
    return e;
  }
  std::uint64_t bytes = 0;
  std::uint64_t calls = 0;
};

// The data file and its key file: what a pass in key order reads.
std::vector<std::string> pass_files(const Fixture& f) {
  return {f.dir + "/GROWTH__.DAT", f.dir + "/GROWTH__.IX1"};
}

// One pass in key order from the first record: the sum of the shares, as a user of them.
std::int64_t key_order_pass(Table<RegistryRecord>& t) {
  std::int64_t sum = 0;
  (void)t.position(data::Start::key(RegistryRecord::kRegistryKey));
  while (t.next().ok())
    sum += t.rec.shares.units();
  return sum;
}

// dd of each of the pass's files, a process each; false when one fails.
bool dd_pass_files(const Fixture& f) {
  for (const std::string& path : pass_files(f)) {
    if (run_program({"dd", "if=" + path, "of=/dev/null", "bs=1M", "status=none"}) != 0)
      return false;
  }
  return true;
}

void BM_Kestrel_KeyOrderPass(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  CountingEnv env;
  Service service(env, f.dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  require(t.open(data::Sharing::kShared));
  std::int64_t sum = 0;
  std::size_t cache = 0;
  const std::uint64_t bytes_before = env.bytes, calls_before = env.calls;
  for (auto _ : state) {
    sum += key_order_pass(t);
    cache = std::max(cache, t.file().read_ahead().bytes());
    t.file().read_ahead().drop();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * f.n);
  // What the service holds in memory, whatever the file size.
  state.counters["cache_kb"] = static_cast<double>(cache / 1024);
  // What a pass reads, against the size of the files it reads.
  std::uint64_t file_bytes = 0;
  for (const std::string& path : pass_files(f))
    file_bytes += std::filesystem::file_size(path);
  const double passes = static_cast<double>(state.iterations());
  const double read = static_cast<double>(env.bytes - bytes_before) / passes;
  state.counters["read_mb"] = read / 1e6;
  state.counters["reads"] = static_cast<double>(env.calls - calls_before) / passes;
  state.counters["read_x_file"] = read / static_cast<double>(file_bytes);
}
BENCHMARK(BM_Kestrel_KeyOrderPass)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond);

// The machine's peer of a pass: the same files read whole from the page cache as dd reads
// them (1 MiB at a time into one buffer), in this process beside the pass...
void BM_Dd_SameFiles(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  std::vector<int> fds;
  for (const std::string& path : pass_files(f))
    fds.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<char> buffer(std::size_t{1} << 20);
  std::uint64_t total = 0;
  for (auto _ : state) {
    for (const int fd : fds) {
      for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got <= 0) break;
        at += got;
        total += static_cast<std::uint64_t>(got);
      }
    }
  }
  for (const int fd : fds)
    ::close(fd);
  benchmark::DoNotOptimize(total);
  state.counters["read_mb"] =
      static_cast<double>(total) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Dd_SameFiles)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond);

// ... and dd itself, a process for each file (on the core this process is pinned to).
void BM_Dd_Process(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  if (find_on_path("dd").empty()) {
    state.SkipWithError("no dd on PATH");
    return;
  }
  for (auto _ : state) {
    if (!dd_pass_files(f)) {
      state.SkipWithError("dd failed");
      return;
    }
  }
}
BENCHMARK(BM_Dd_Process)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond);

// The pass and dd in turn, in every iteration, so that both meet the machine in the same
// state: on a shared host the speed of a core drifts over the minutes a case takes, and
// the two cases above, run apart, give a ratio of two moments. The time is the pass's;
// x_dd is what the target compares (the pass's time over dd's, all iterations).
void BM_Kestrel_KeyOrderPass_BesideDd(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  if (find_on_path("dd").empty()) {
    state.SkipWithError("no dd on PATH");
    return;
  }
  Service service(posix_env(), f.dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  require(t.open(data::Sharing::kShared));
  std::int64_t sum = 0;
  double pass_s = 0, dd_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    sum += key_order_pass(t);
    const auto t1 = std::chrono::steady_clock::now();
    t.file().read_ahead().drop();
    const auto t2 = std::chrono::steady_clock::now();
    if (!dd_pass_files(f)) {
      state.SkipWithError("dd failed");
      return;
    }
    const auto t3 = std::chrono::steady_clock::now();
    const double pass = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(pass);
    pass_s += pass;
    dd_s += std::chrono::duration<double>(t3 - t2).count();
  }
  benchmark::DoNotOptimize(sum);
  if (dd_s > 0) {
    state.counters["dd_ms"] = 1e3 * dd_s / static_cast<double>(state.iterations());
    state.counters["x_dd"] = pass_s / dd_s;
  }
}
BENCHMARK(BM_Kestrel_KeyOrderPass_BesideDd)
    ->Apply(sizes_and_orders)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
  require(t.open(data::Sharing::kShared));
  std::mt19937 rng(5);
  const DayNumber first = make_date(1990, 1, 1);
  const auto days = static_cast<DayNumber>(f.n / 40);
  std::int64_t sum = 0;
  for (auto _ : state) {
    t.rec.date = first + static_cast<DayNumber>(rng() % static_cast<unsigned>(days));
    (void)t.position(data::Start::at_value(RegistryRecord::kRegistryKey));
    for (int i = 0; i < 14; ++i) {
      (void)t.next();  // past the last record the buffer keeps the last one read
      sum += t.rec.shares.units();
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Kestrel_PositionAndPage)->Apply(sizes_and_orders)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_LookupAndSteps(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  sqlite3* db = open_reg_db(f.dir);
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
  require(t.open(data::Sharing::kShared));
  std::mt19937 rng(9);
  for (auto _ : state) {
    t.rec = make_deposit(rng, f.n);
    require(t.add());
  }
  // Take the added records out again (after the timed loop) so that the other
  // benchmarks see the same file.
  (void)t.position(data::Start::records());
  while (t.next(data::Direction::kBackward).ok() && t.current_record() > f.n)
    require(t.erase());
}
BENCHMARK(BM_Kestrel_DurableAdd)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_CommittedInsert(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  sqlite3* db = open_reg_db(f.dir);
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO reg(date,tx,nav,shares,action) VALUES(?,?,?,?,?)", -1,
                           &ins, nullptr),
        db);
  std::mt19937 rng(9);
  for (auto _ : state) {
    const RegistryRecord r = make_deposit(rng, f.n);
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
  require(t.open(data::Sharing::kExclusive));
  for (auto _ : state)
    require(t.rebuild_keys());
}
BENCHMARK(BM_Kestrel_RebuildKeys)
    ->Args({1000000, kNearlySorted})
    ->Args({1000000, kRandom})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_Sqlite_CreateIndex(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1));
  sqlite3* db = open_reg_db(f.dir);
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

// Runs the memory driver on a fixture and reports its peak resident size (the VmHWM it
// reads of itself), what the work added to the driver's own (the same driver doing
// nothing), and the size of the files the work reads.
long driver_peak_kb(const Fixture& f, const char* work) {
  const std::string n = std::to_string(f.n);
  int out[2];
  if (::pipe(out) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::close(out[0]);
    if (::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(3);
    ::execl(KESTREL_DATA_MEMORY, KESTREL_DATA_MEMORY, f.dir.c_str(), n.c_str(), work,
            static_cast<char*>(nullptr));
    ::_exit(3);
  }
  ::close(out[1]);
  std::string said;
  char buf[256];
  for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  // The driver's own peak (VmHWM), which it prints last; the rusage of a forked child would
  // count what it shared of this process before its exec.
  const std::size_t at = said.rfind("peak_kb ");
  return at == std::string::npos ? -1 : std::atol(said.c_str() + at + 8);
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
