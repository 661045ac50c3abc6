// The registry report of one fund at 10^4, 10^5 and 10^6 transactions whose dates were
// typed in no order (a tenth back-dated), into the console's report text file: from the
// menu's choice (the fund's registry opened) to the closed file, beside the sqlite3 shell
// writing the same rows in date order from a table with an index on the date, formatted
// with printf into a file. Then the viewer's work per key on report files of those lengths,
// and the peak resident memory of the report in a process of its own.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "data/records.h"
#include "data/table.h"
#include "program/open_file.h"
#include "program/station.h"
#include "reports/engine.h"
#include "reports/prt_reg.h"
#include "reports/reports.h"

extern char** environ;

namespace {

using namespace kestrel;
using namespace kestrel::data;

class NoSyncEnv : public EnvWrapper {
 public:
  NoSyncEnv() : EnvWrapper(posix_env()) {}
  OsError sync(int) override { return {}; }
};

struct NullDisplay : Display {
  void present(const CellBuffer&, const CursorState&) override {}
  void beep() override {}
};
// A keyboard with `keys` blanks to give, then Ctrl-Esc; nothing waits. It notes the time
// between the first key and the last: the viewer's work on the keys between.
struct PageKeys : Keyboard {
  std::optional<keys::Key> read(std::chrono::milliseconds) override {
    if (keys < 0) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (given == 0) first = now;
    last = now;
    ++given;
    return keys-- > 0 ? keys::Key(' ') : keys::kCtrlEsc;
  }
  std::optional<keys::Key> peek() override { return std::nullopt; }
  int keys = -1;  // below 0: no key at all (the report's cancel check finds none)
  int given = 0;
  std::chrono::steady_clock::time_point first, last;
};
struct FixedClock : Clock {
  DayNumber today() override { return make_date(1995, 1, 1); }
  TimeOfDay time_of_day() override { return 0; }
  std::int64_t ticks() override { return 0; }
};

const char* const kActions[] = {"Deposit", "Withdraw", "Interest", "Capital Gain"};

RegistryRecord make_record(std::mt19937& rng, long i) {
  RegistryRecord r;
  auto near = static_cast<DayNumber>(i / 40) + static_cast<DayNumber>(rng() % 3);
  if (rng() % 10 == 0)
    near = std::max<DayNumber>(0, near - 30 - static_cast<DayNumber>(rng() % 335));
  r.date = make_date(1990, 1, 1) + near;
  const bool withdrawal = rng() % 4 == 1;
  r.action = withdrawal ? "Withdraw" : kActions[(rng() % 3) * 2 % 4];
  const std::int64_t sign = withdrawal ? -1 : 1;
  r.transaction = Decimal<11, 2>::from_units(sign * static_cast<std::int64_t>(rng() % 10000000));
  r.nav = Decimal<7, 2>::from_units(1000 + static_cast<std::int64_t>(rng() % 5000));
  r.shares = Decimal<9, 3>::from_units(sign * static_cast<std::int64_t>(rng() % 100000000));
  return r;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// One directory per size: ACCOUNTS.DAT with the fund, its registry GROWTH__.DAT, and
// reg.db holding the same transactions with an index on the date.
struct Fixtures : std::map<long, std::string> {
  ~Fixtures() {
    for (auto& entry : *this) {
      std::error_code ec;
      std::filesystem::remove_all(entry.second, ec);
    }
  }
};

const std::string& fixture(long n) {
  static Fixtures made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  // The memory benchmark's child reads the fixture its parent made, and never removes it.
  if (const char* given = std::getenv("KESTREL_REPORT_FIXTURE")) {
    static std::string parents;
    parents = given;
    return parents;
  }
  std::string dir =
      (std::filesystem::temp_directory_path() / "kestrel-reportbench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  NoSyncEnv env;
  Service service(env, dir);
  Table<AccountRecord> accounts(service, "ACCOUNTS.DAT");
  accounts.create();
  accounts.rec.name = "Growth";
  accounts.rec.abbreviation = "GROWTH__";
  accounts.rec.nav = Decimal<7, 2>::from_units(1234);
  accounts.add();
  accounts.close();
  Table<RegistryRecord> t(service, "GROWTH__.DAT");
  t.create();
  sqlite3* db = nullptr;
  check(sqlite3_open((dir + "/reg.db").c_str(), &db), db);
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; CREATE TABLE reg(id "
                     "INTEGER PRIMARY KEY, date INTEGER, tx INTEGER, nav INTEGER, shares "
                     "INTEGER, action TEXT); CREATE INDEX reg_date ON reg(date); BEGIN;",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO reg(date,tx,nav,shares,action) VALUES(?,?,?,?,?)", -1,
                           &ins, nullptr),
        db);
  std::mt19937 rng(7);
  for (long i = 0; i < n; ++i) {
    t.rec = make_record(rng, i);
    t.add();
    sqlite3_bind_int(ins, 1, t.rec.date);
    sqlite3_bind_int64(ins, 2, t.rec.transaction.units());
    sqlite3_bind_int64(ins, 3, t.rec.nav.units());
    sqlite3_bind_int64(ins, 4, t.rec.shares.units());
    const std::string action(t.rec.action.clipped());
    sqlite3_bind_text(ins, 5, action.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_close(db);
  t.close();
  return made.emplace(n, dir).first->second;
}

// A station on the fixture with the fund in its ACCOUNTS buffer and CON as its device.
struct ReportStation {
  explicit ReportStation(long n) : st(posix_env(), fixture(n), display, keyboard, clock) {
    st.accounts.open_shared();
    st.accounts.read(1);
    if (st.accounts.error() != kOk) std::abort();
    st.selected_fund = "Growth";
    st.device_name = "CON";
  }
  // The registry report as the fund prompt leaves it to run: the registry opened, then the
  // report to the closed file. The report's bytes.
  std::uintmax_t report() {
    if (!OPEN_REG(st)) std::abort();
    reports::Delivery delivery;
    if (reports::print_registry(st, reports::host_devices(st), delivery) !=
            reports::Outcome::kCompleted ||
        delivery.failed) {
      std::abort();
    }
    st.registry.close();
    return std::filesystem::file_size(reports::report_text_file(st));
  }
  NullDisplay display;
  PageKeys keyboard;
  FixedClock clock;
  Station st;
};

const auto kSizes = [](benchmark::internal::Benchmark* b) {
  for (long n : {10000L, 100000L, 1000000L})
    b->Arg(n);
  b->Unit(benchmark::kMillisecond);
};

void BM_RegistryReport_ToTheReportFile(benchmark::State& state) {
  ReportStation r(state.range(0));
  std::uintmax_t bytes = 0;
  for (auto _ : state)
    bytes = r.report();
  std::filesystem::remove(reports::report_text_file(r.st));
  state.counters["report_mb"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_RegistryReport_ToTheReportFile)->Apply(kSizes);

// The sqlite3 shell: the same rows in date order through the index, each formatted with
// printf, into a file.
void BM_SQLiteShell_RowsInDateOrderToAFile(benchmark::State& state) {
  const std::string dir = fixture(state.range(0));
  const std::string out = dir + "/sqlite.txt";
  std::vector<std::string> args = {
      "sqlite3", "-batch", dir + "/reg.db", ".output " + out,
      "SELECT printf('%8d %-12s %14.2f %9.2f %13.3f', date, action, tx / 100.0, nav / 100.0, "
      "shares / 1000.0) FROM reg INDEXED BY reg_date ORDER BY date;"};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid;
    if (::posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("the sqlite3 shell is not installed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
  }
  std::error_code ec;
  std::filesystem::remove(out, ec);
}
BENCHMARK(BM_SQLiteShell_RowsInDateOrderToAFile)->Apply(kSizes);

// The viewer's work per key (the next 23 lines shown) on report files of 10^4 to 10^6
// lines: the time from the first key read to the last, over 40 pages; the opening of the
// file and its removal at the end are not counted.
void BM_Viewer_PerKey(benchmark::State& state) {
  const long lines = state.range(0);
  ReportStation r(10000);
  const std::string file = reports::report_text_file(r.st);
  const std::string copy = fixture(10000) + "/viewer-source.txt";
  {
    std::ofstream out(copy, std::ios::binary);
    const std::string rest(64, 'x');
    for (long i = 0; i < lines; ++i)
      out << '\r' << std::to_string(i) << ' ' << rest << "\r\n";
  }
  constexpr int kKeys = 40;
  for (auto _ : state) {
    std::filesystem::copy_file(copy, file, std::filesystem::copy_options::overwrite_existing);
    r.keyboard.keys = kKeys;
    r.keyboard.given = 0;
    READ_EM(r.st);
    // Between the first key read and the last (Ctrl-Esc): kKeys pages shown.
    state.SetIterationTime(
        std::chrono::duration<double>(r.keyboard.last - r.keyboard.first).count() / kKeys);
  }
  r.keyboard.keys = -1;
  std::filesystem::remove(copy);
}
// Few iterations: each copies the report file afresh, which takes far longer than its keys.
BENCHMARK(BM_Viewer_PerKey)
    ->Apply(kSizes)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond);

// The peak resident set of a process of its own (this program started afresh, told by
// KESTREL_REPORT_CHILD to run the registry report once on the fixture of that size).
long child_report_peak_kb() {
  const char* n = std::getenv("KESTREL_REPORT_CHILD");
  if (n == nullptr) return -1;
  {
    ReportStation r(std::atol(n));
    benchmark::DoNotOptimize(r.report());
    std::filesystem::remove(reports::report_text_file(r.st));
  }
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_RegistryReport_Memory(benchmark::State& state) {
  const long n = state.range(0);
  const std::string dir = fixture(n);
  long peak_kb = 0;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    ::posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env_text = {"KESTREL_REPORT_CHILD=" + std::to_string(n),
                                         "KESTREL_REPORT_FIXTURE=" + dir};
    std::vector<char*> envp;
    for (std::string& e : env_text)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid;
    if (::posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()) != 0) std::abort();
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    long kb = 0;
    if (::read(fds[0], &kb, sizeof kb) != static_cast<ssize_t>(sizeof kb)) std::abort();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    peak_kb = kb;
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak_kb);
}
BENCHMARK(BM_RegistryReport_Memory)->Apply(kSizes)->Iterations(1);

// The child of the memory benchmark does its one report before the benchmarks' own main.
const long kChildPeak = [] {
  const long kb = child_report_peak_kb();
  if (kb < 0) return kb;
  if (::write(1, &kb, sizeof kb) != static_cast<ssize_t>(sizeof kb)) ::_exit(1);
  ::_exit(0);
}();

}  // namespace
