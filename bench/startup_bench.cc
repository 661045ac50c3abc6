// Time from starting the program (a whole process, in a terminal) until the main menu is
// drawn, in an empty data directory and with 10^5 funds: in a terminal that answers the
// program's device-attributes query as xterm does, and in one that never answers (the
// program then waits out its query timeout).
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

#include "bench_support.h"
#include "data/records.h"
#include "data/table.h"
#include "program_on_terminal.h"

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
  write_default_device(service, "CON");
}

// Starts the program in dir, waits for the menu, ends it with Ctrl-].
void start_once(const std::string& dir, bool answers, benchmark::State& state) {
  const auto t0 = std::chrono::steady_clock::now();
  ProgramOnTerminal program(KESTREL_BINARY, dir, answers);
  program.wait_for("Main Menu");
  const auto t1 = std::chrono::steady_clock::now();
  state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  program.end("\x1d");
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
