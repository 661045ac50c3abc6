// kestrel-csv import of 10^4, 10^5 and 10^6 transactions into one new fund (their dates at
// random, as back-dated entries typed in no order) beside the sqlite3 shell's .import of
// the same CSV file into a table with an index on the date, made before the import. Both
// run as processes of their own. The import writes in bulk when no station has the
// registry open (Bulk), and adds through the update sequence, one durable add at a time,
// while a station of this process has it open (Shared, at smaller sizes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/records.h"
#include "data/table.h"

extern char** environ;

namespace {

using namespace kestrel;

// The shell, found on PATH.
std::string sqlite3_shell() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/sqlite3").c_str(), X_OK) == 0) return dir + "/sqlite3";
  return "";
}

// Runs a program, its standard output discarded; false when it fails.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string make_temp_dir(const char* what) {
  std::string dir = (std::filesystem::temp_directory_path() / what).string() + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  return dir;
}

// The CSV file of each size, written once: transactions.csv's columns, the NAV given and
// the shares left to be worked out.
struct Inputs : std::map<long, std::string> {
  std::string dir = make_temp_dir("kestrel-importbench");
  ~Inputs() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::string& input(long n) {
  static Inputs made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const std::string path = made.dir + "/t" + std::to_string(n) + ".csv";
  std::ofstream out(path, std::ios::binary);
  out << "abbreviation,name,date,action,amount,nav,shares\r\n";
  std::mt19937 rng(11);
  const char* const actions[] = {"Deposit", "Withdraw", "Interest", "Capital Gain"};
  char line[160];
  for (long i = 0; i < n; ++i) {
    const auto ymd = *split_date(make_date(1990, 1, 1) + static_cast<DayNumber>(rng() % 10957));
    const long nav = 100 + static_cast<long>(rng() % 9900);             // 1.00 to 99.99
    const long cents = nav * 10 + static_cast<long>(rng() % 10000000);  // shares >= 0.1
    std::snprintf(line, sizeof line, "BIG_____,Big Fund,%04d-%02d-%02d,%s,%ld.%02ld,%ld.%02ld,\r\n",
                  ymd.year, ymd.month, ymd.day, actions[rng() % 4], cents / 100, cents % 100,
                  nav / 100, nav % 100);
    out << line;
  }
  return made.emplace(n, path).first->second;
}

// A data directory for one run, removed afterwards.
struct RunDir {
  std::string dir = make_temp_dir("kestrel-importrun");
  ~RunDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void report(benchmark::State& state) {
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsRate);
}

void BM_Import_Bulk(benchmark::State& state) {
  const std::string& csv = input(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto d = std::make_unique<RunDir>();
    state.ResumeTiming();
    if (!run({KESTREL_CSV, "import", d->dir, csv})) state.SkipWithError("kestrel-csv failed");
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  report(state);
}

void BM_Sqlite_Import(benchmark::State& state) {
  const std::string& csv = input(state.range(0));
  const std::string shell = sqlite3_shell();
  if (shell.empty()) {
    state.SkipWithError("no sqlite3 shell");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto d = std::make_unique<RunDir>();
    const std::string db = d->dir + "/t.db";
    if (!run({shell, db,
              "CREATE TABLE transactions(abbreviation TEXT, name TEXT, date TEXT, action TEXT, "
              "amount TEXT, nav TEXT, shares TEXT); CREATE INDEX by_date ON transactions(date);"}))
      state.SkipWithError("sqlite3 failed");
    state.ResumeTiming();
    if (!run({shell, db, ".import --csv --skip 1 " + csv + " transactions"}))
      state.SkipWithError("sqlite3 failed");
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  report(state);
}

// The fund and its empty registry exist, and this process has the registry open as a
// station has it while it browses the fund: every row is a durable add of its own.
void BM_Import_Shared(benchmark::State& state) {
  const std::string& csv = input(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto d = std::make_unique<RunDir>();
    {
      data::Service files(posix_env(), d->dir);
      data::Table<data::AccountRecord> accounts(files, "ACCOUNTS.DAT");
      accounts.create();
      accounts.rec.name = "Big Fund";
      accounts.rec.abbreviation = "BIG_____";
      accounts.add();
      accounts.close();
    }
    data::Service files(posix_env(), d->dir);
    data::Table<data::RegistryRecord> registry(files, "BIG_____");
    registry.create();
    registry.close();
    registry.open_shared();
    state.ResumeTiming();
    if (!run({KESTREL_CSV, "import", d->dir, csv})) state.SkipWithError("kestrel-csv failed");
    state.PauseTiming();
    if (registry.record_count() != static_cast<std::uint32_t>(state.range(0)))
      state.SkipWithError("not every row was added");
    registry.close();
    d.reset();
    state.ResumeTiming();
  }
  report(state);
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
