// kestrel-csv import of 10^4, 10^5 and 10^6 transactions into one new fund (their dates at
// random, as back-dated entries typed in no order) beside the sqlite3 shell's .import of
// the same CSV file into a table with an index on the date, made before the import. Both
// run as processes of their own. The import writes in bulk when no station has the
// registry open (Bulk), and adds through the update sequence, one durable add at a time,
// while a station of this process has it open (Shared, at smaller sizes). Each child's
// peak resident size is the counter peak_MB. funds.csv of 10^4 and 10^5 new funds goes the
// same ways into ACCOUNTS (ImportFunds), beside the shell's .import into a table with
// ACCOUNTS's two indexes.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// Runs a program, its standard output discarded; false when it fails. Its peak resident
// size goes to the state's counter peak_MB (the largest of the iterations).
bool run(const std::vector<std::string>& args, benchmark::State* state = nullptr) {
  long kb = 0;
  const bool ok = run_program(args, "/dev/null", &kb) == 0;
  if (state) {
    benchmark::Counter& peak = state->counters["peak_MB"];
    peak = std::max(peak.value, static_cast<double>(kb) / 1024.0);
  }
  return ok;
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

// kestrel-csv import of `csv` into a new directory that no station has open.
void import_alone(benchmark::State& state, const std::string& csv) {
  each_in_a_new_dir(
      state, [](const std::string&) { return Afterwards(); },
      [&](const std::string& dir) {
        if (!run({KESTREL_CSV, "import", dir, csv}, &state))
          state.SkipWithError("kestrel-csv failed");
      });
}

// The sqlite3 shell's .import of `csv` into `table` of a new database, which `schema`
// makes first (outside the timing).
void sqlite_import(benchmark::State& state, const std::string& csv, const std::string& schema,
                   const std::string& table) {
  const std::string shell = sqlite3_shell();
  if (shell.empty()) {
    state.SkipWithError("no sqlite3 shell");
    return;
  }
  each_in_a_new_dir(
      state,
      [&](const std::string& dir) {
        if (!run({shell, dir + "/t.db", schema})) state.SkipWithError("sqlite3 failed");
        return Afterwards();
      },
      [&](const std::string& dir) {
        if (!run({shell, dir + "/t.db", ".import --csv --skip 1 " + csv + " " + table}, &state))
          state.SkipWithError("sqlite3 failed");
      });
}

// kestrel-csv import of `csv` while this process has a table open as a station has it
// (Open: made in the new directory, its table in `table`), so that every row is a durable
// add of its own; the table then holds state.range(0) records.
template <class Open>
void import_beside_a_station(benchmark::State& state, const std::string& csv) {
  each_in_a_new_dir(
      state,
      [&](const std::string& dir) -> Afterwards {
        auto open = std::make_shared<Open>(dir);
        return [&state, open] {
          if (open->table.state().records != static_cast<std::uint32_t>(state.range(0)))
            state.SkipWithError("not every row was added");
          require(open->table.close());
        };
      },
      [&](const std::string& dir) {
        if (!run({KESTREL_CSV, "import", dir, csv})) state.SkipWithError("kestrel-csv failed");
      });
}

void BM_Import_Bulk(benchmark::State& state) {
  import_alone(state, input(state.range(0)));
}

void BM_Sqlite_Import(benchmark::State& state) {
  sqlite_import(state, input(state.range(0)),
                "CREATE TABLE transactions(abbreviation TEXT, name TEXT, date TEXT, action TEXT, "
                "amount TEXT, nav TEXT, shares TEXT); CREATE INDEX by_date ON transactions(date);",
                "transactions");
}

// The fund and its empty registry exist, and this process has the registry open as a
// station has it while it browses the fund.
struct OpenRegistry {
  explicit OpenRegistry(const std::string& dir) : files(posix_env(), dir) {
    add_fund(files, "Big Fund", "BIG_____");
    require(table.create());
    require(table.close());
    require(table.open(data::Sharing::kShared));
  }
  data::Service files;
  data::Table<data::RegistryRecord> table{files, "BIG_____"};
};

void BM_Import_Shared(benchmark::State& state) {
  import_beside_a_station<OpenRegistry>(state, input(state.range(0)));
}

// funds.csv of each size, written once: every fund new, its NAV given.
const std::string& funds_input(long n) {
  static Inputs made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const std::string path = made.dir.path() + "/f" + std::to_string(n) + ".csv";
  std::ofstream out(path, std::ios::binary);
  out << "name,abbreviation,nav\r\n";
  for (long i = 0; i < n; ++i)
    out << "Fund " << i << "," << numbered_abbreviation(i) << "," << 10 + i % 90 << "." << i % 100
        << "\r\n";
  return made.emplace(n, path).first->second;
}

// funds.csv into a new directory: ACCOUNTS written in bulk, as no station has it open.
void BM_ImportFunds_Bulk(benchmark::State& state) {
  import_alone(state, funds_input(state.range(0)));
}

// The same file through the sqlite3 shell into a table with the two indexes of ACCOUNTS:
// on the name, and on the abbreviation (unique).
void BM_Sqlite_ImportFunds(benchmark::State& state) {
  sqlite_import(state, funds_input(state.range(0)),
                "CREATE TABLE funds(name TEXT, abbreviation TEXT, nav TEXT); CREATE INDEX by_name "
                "ON funds(name); CREATE UNIQUE INDEX by_abbreviation ON funds(abbreviation);",
                "funds");
}

// ACCOUNTS exists and this process has it open as a station has it on the fund list.
struct OpenAccounts {
  explicit OpenAccounts(const std::string& dir) : files(posix_env(), dir) {
    require(table.create());
    require(table.close());
    require(table.open(data::Sharing::kShared));
  }
  data::Service files;
  data::Table<data::AccountRecord> table{files, "ACCOUNTS.DAT"};
};

void BM_ImportFunds_Shared(benchmark::State& state) {
  import_beside_a_station<OpenAccounts>(state, funds_input(state.range(0)));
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
BENCHMARK(BM_ImportFunds_Bulk)->Apply([](auto* b) { sizes(b, {10000, 100000}); });
BENCHMARK(BM_Sqlite_ImportFunds)->Apply([](auto* b) { sizes(b, {10000, 100000}); });
BENCHMARK(BM_ImportFunds_Shared)->Apply([](auto* b) { sizes(b, {1000}); });

}  // namespace
