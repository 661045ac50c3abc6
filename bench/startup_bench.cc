// Time from starting the program (a whole process, in a terminal) until the main menu is
// drawn, in an empty data directory and with 10^5 funds: in a terminal that answers the
// program's device-attributes query as xterm does, and in one that never answers (the
// program then waits out its query timeout).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "data/records.h"
#include "data/table.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

// A data directory with `funds` funds and CON as the report device.
void fill_dir(const std::string& dir, long funds) {
  NoSyncEnv env;
  data::Service service(env, dir);
  make_accounts(service, funds, [](long i, data::AccountRecord& r) {
    r.name = "Fund " + std::to_string(i);
    r.abbreviation = numbered_abbreviation(i);
  });
  data::Table<data::DefaultRecord> defaults(service, "DEFAULT.DAT");
  require(defaults.create());
  defaults.rec.device = "CON";
  require(defaults.add());
  require(defaults.close());
}

// Starts the program in dir, waits for the menu, ends it with Ctrl-]. A terminal that
// `answers` replies to the device-attributes query (CSI c) as xterm does; it knows no
// kitty keyboard protocol, so the query for that (CSI ? u) goes unanswered.
void start_once(const std::string& dir, bool answers, benchmark::State& state) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) std::abort();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    ::setenv("TERM", "xterm", 1);
    ::execl(KESTREL_BINARY, "kestrel", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  bool answered = false;
  while (seen.find("Main Menu") == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    if (answers && !answered && seen.find("\x1b[c") != std::string::npos) {
      static constexpr char kXtermAttributes[] = "\x1b[?64;1;2;6;9;15;18;21;22c";
      if (::write(master, kXtermAttributes, sizeof kXtermAttributes - 1) < 0) std::abort();
      answered = true;
    }
  }
  const auto t1 = std::chrono::steady_clock::now();
  state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  if (::write(master, "\x1d", 1) != 1) {
  }
  // Drain until the program has gone.
  while (::read(master, buf, sizeof buf) > 0) {
  }
  ::waitpid(pid, nullptr, 0);
  ::close(master);
}

// Arguments: the funds, and whether the terminal answers (1) or stays silent (0).
void BM_StartToMainMenu(benchmark::State& state) {
  static Fixtures<long> dirs;
  const long funds = state.range(0);
  const std::string& dir =
      dirs.get(funds, [funds](const std::string& path) { fill_dir(path, funds); });
  for (auto _ : state)
    start_once(dir, state.range(1) != 0, state);
}
BENCHMARK(BM_StartToMainMenu)
    ->ArgNames({"funds", "answers"})
    ->ArgsProduct({{0, 100000}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
