// The registry report of one fund at 10^4, 10^5 and 10^6 transactions whose dates were
// typed in no order (a tenth back-dated), into the console's report text file: from the
// menu's choice (the fund's registry opened) to the closed file, beside the sqlite3 shell
// writing the same rows in date order from a table with an index on the date, formatted
// with printf into a file. Then the viewer's work per key on report files of those lengths,
// and the peak resident memory of the report in a process of its own.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <unistd.h>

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
#include "program/open_file.h"
#include "program/station.h"
#include "reports/engine.h"
#include "reports/registry_report.h"
#include "reports/reports.h"

namespace {

using namespace kestrel;
using namespace kestrel::data;
using namespace kestrel::bench;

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

// One directory per size: ACCOUNTS.DAT with the fund, its registry GROWTH__.DAT, and
// reg.db holding the same transactions with an index on the date.
const std::string& fixture(long n) {
  // The memory benchmark's child reads the fixture its parent made, and never removes it.
  if (const char* given = std::getenv("KESTREL_REPORT_FIXTURE")) {
    static std::string parents;
    parents = given;
    return parents;
  }
  static Fixtures<long> made;
  return made.get(n, [n](const std::string& dir) {
    {
      NoSyncEnv env;
      Service service(env, dir);
      add_fund(service, "Growth", "GROWTH__", Decimal<7, 2>::from_units(1234));
    }
    std::mt19937 rng(7);
    fill_registry(dir, "GROWTH__.DAT", n, {true, true, RegDb::kClippedText},
                  [&rng](long i) { return make_signed_record(rng, i); });
  });
}

// A station on the fixture with the fund in its ACCOUNTS buffer and CON as its device.
struct ReportStation {
  explicit ReportStation(long n) : st(posix_env(), fixture(n), display, keyboard, clock) {
    require(st.accounts.open(data::Sharing::kShared));
    require(st.accounts.read(1));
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
    require(st.registry.close());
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
  const std::vector<std::string> args = {
      "sqlite3", "-batch", dir + "/reg.db", ".output " + out,
      "SELECT printf('%8d %-12s %14.2f %9.2f %13.3f', date, action, tx / 100.0, nav / 100.0, "
      "shares / 1000.0) FROM reg INDEXED BY reg_date ORDER BY date;"};
  for (auto _ : state) {
    const int status = run_program(args);
    if (status == kNotStarted) {
      state.SkipWithError("the sqlite3 shell is not installed");
      break;
    }
    if (status != 0) {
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
    peak_kb = child_peak_kb(fds[0], pid);
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak_kb);
}
BENCHMARK(BM_RegistryReport_Memory)->Apply(kSizes)->Iterations(1);

// The child of the memory benchmark (this program started afresh, told by
// KESTREL_REPORT_CHILD to run the registry report once on the fixture of that size) does
// its one report before the benchmarks' own main, and writes its peak resident set to
// its standard output.
const bool kReportChild = [] {
  const char* n = std::getenv("KESTREL_REPORT_CHILD");
  if (n == nullptr) return false;
  {
    ReportStation r(std::atol(n));
    benchmark::DoNotOptimize(r.report());
    std::filesystem::remove(reports::report_text_file(r.st));
  }
  exit_with_peak_kb(1);
}();

}  // namespace
