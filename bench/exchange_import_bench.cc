// kestrel-csv import of 10^4, 10^5 and 10^6 transactions into one new fund (their dates at
// random, as back-dated entries typed in no order) beside the sqlite3 shell's .import of
// the same CSV file into a table with an index on the date, made before the import. Both
// run as processes of their own. The import writes in bulk when no station has the
// registry open (Bulk), and adds through the update sequence, one durable add at a time,
// while a station of this process has it open (Shared, at smaller sizes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "data/records.h"
#include "data/table.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

// The shell, found on PATH.
std::string sqlite3_shell() {
  return find_on_path("sqlite3");
}

// Runs a program, its standard output discarded; false when it fails.
bool run(const std::vector<std::string>& args) {
  return run_program(args, "/dev/null") == 0;
}

// The CSV file of each size, written once: transactions.csv's columns, the NAV given and
// the shares left to be worked out.
struct Inputs : std::map<long, std::string> {
  TempDir dir;
};

const std::string& input(long n) {
  static Inputs made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const std::string path = made.dir.path() + "/t" + std::to_string(n) + ".csv";
  std::ofstream out(path, std::ios::binary);
  out << "abbreviation,name,date,action,amount,nav,shares\r\n";
  std::mt19937 rng(11);
  char line[160];
  for (long i = 0; i < n; ++i) {
    const auto ymd = *split_date(make_date(1990, 1, 1) + static_cast<DayNumber>(rng() % 10957));
    const long nav = 100 + static_cast<long>(rng() % 9900);             // 1.00 to 99.99
    const long cents = nav * 10 + static_cast<long>(rng() % 10000000);  // shares >= 0.1
    std::snprintf(line, sizeof line, "BIG_____,Big Fund,%04d-%02d-%02d,%s,%ld.%02ld,%ld.%02ld,\r\n",
                  ymd.year, ymd.month, ymd.day, kActions[rng() % 4], cents / 100, cents % 100,
                  nav / 100, nav % 100);
    out << line;
  }
  return made.emplace(n, path).first->second;
}

void report(benchmark::State& state) {
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsRate);
}

// Once an iteration: a new data directory, `prepare(dir)` on it, `timed(dir)`, then what
// `prepare` left to do afterwards; only `timed` is measured.
using Afterwards = std::function<void()>;
void each_in_a_new_dir(benchmark::State& state,
                       const std::function<Afterwards(const std::string&)>& prepare,
                       const std::function<void(const std::string&)>& timed) {
  for (auto _ : state) {
    state.PauseTiming();
    auto d = std::make_unique<TempDir>();
    Afterwards afterwards = prepare(d->path());
    state.ResumeTiming();
    timed(d->path());
    state.PauseTiming();
    if (afterwards) afterwards();
    afterwards = nullptr;
    d.reset();
    state.ResumeTiming();
  }
  report(state);
}

void BM_Import_Bulk(benchmark::State& state) {
  const std::string& csv = input(state.range(0));
  each_in_a_new_dir(
      state, [](const std::string&) { return Afterwards(); },
      [&](const std::string& dir) {
        if (!run({KESTREL_CSV, "import", dir, csv})) state.SkipWithError("kestrel-csv failed");
      });
}

void BM_Sqlite_Import(benchmark::State& state) {
  const std::string& csv = input(state.range(0));
  const std::string shell = sqlite3_shell();
  if (shell.empty()) {
    state.SkipWithError("no sqlite3 shell");
    return;
  }
  each_in_a_new_dir(
      state,
      [&](const std::string& dir) {
        if (!run({shell, dir + "/t.db",
                  "CREATE TABLE transactions(abbreviation TEXT, name TEXT, date TEXT, action "
                  "TEXT, amount TEXT, nav TEXT, shares TEXT); CREATE INDEX by_date ON "
                  "transactions(date);"}))
          state.SkipWithError("sqlite3 failed");
        return Afterwards();
      },
      [&](const std::string& dir) {
        if (!run({shell, dir + "/t.db", ".import --csv --skip 1 " + csv + " transactions"}))
          state.SkipWithError("sqlite3 failed");
      });
}

// The fund and its empty registry exist, and this process has the registry open as a
// station has it while it browses the fund: every row is a durable add of its own.
struct OpenRegistry {
  explicit OpenRegistry(const std::string& dir) : files(posix_env(), dir) {
    add_fund(files, "Big Fund", "BIG_____");
    registry.create();
    registry.close();
    registry.open_shared();
  }
  data::Service files;
  data::Table<data::RegistryRecord> registry{files, "BIG_____"};
};

void BM_Import_Shared(benchmark::State& state) {
  const std::string& csv = input(state.range(0));
  each_in_a_new_dir(
      state,
      [&](const std::string& dir) -> Afterwards {
        auto open = std::make_shared<OpenRegistry>(dir);
        return [&state, open] {
          if (open->registry.record_count() != static_cast<std::uint32_t>(state.range(0)))
            state.SkipWithError("not every row was added");
          open->registry.close();
        };
      },
      [&](const std::string& dir) {
        if (!run({KESTREL_CSV, "import", dir, csv})) state.SkipWithError("kestrel-csv failed");
      });
}

void sizes(benchmark::internal::Benchmark* b, std::initializer_list<long> ns) {
  for (long n : ns)
    b->Arg(n);
  // One import per measurement: medians come from --benchmark_repetitions.
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(BM_Import_Bulk)->Apply([](auto* b) { sizes(b, {10000, 100000, 1000000}); });
BENCHMARK(BM_Sqlite_Import)->Apply([](auto* b) { sizes(b, {10000, 100000, 1000000}); });
BENCHMARK(BM_Import_Shared)->Apply([](auto* b) { sizes(b, {1000, 10000}); });

}  // namespace
