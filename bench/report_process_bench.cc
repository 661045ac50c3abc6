// The registry report as the user waits for it: the real program on a pseudo-terminal,
// from the Enter that picks the fund in the report's fund prompt to the viewer's prompt
// appearing on the terminal (the report written to the station's report file, then
// opened in the viewer), beside the sqlite3 shell, a process of its own, writing the same
// number of lines of the same width in date order through an index (a covering one for
// the random dates) into a file. Each iteration runs both, one after the other, on one
// core (the first this benchmark may run on). Arguments: the transactions of the fund,
// and their dates against the record numbers (0 nearly sorted, 2 random).
// The time is the program's; `sqlite3_ms` is the shell's, `ratio` the shell's time over
// the program's (above 1: the program is faster); `columns_ratio` the same for the shell
// printing the stored columns unformatted (less work than the report's lines).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "data/bulk_add.h"
#include "data/records.h"
#include "data/table.h"
#include "program_on_terminal.h"

namespace {

using namespace kestrel;
using namespace kestrel::data;
using namespace kestrel::bench;

// reg.db in dir with the records, the index made after them: on the date, or covering
// every column the shell prints.
void fill_reg_db(const std::string& dir, const std::vector<RegistryRecord>& records,
                 bool covering) {
  sqlite3* db = nullptr;
  check(sqlite3_open((dir + "/reg.db").c_str(), &db), db);
  exec(db,
       "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; CREATE TABLE reg(id INTEGER "
       "PRIMARY KEY, date INTEGER, tx INTEGER, nav INTEGER, shares INTEGER, action TEXT); "
       "BEGIN;");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO reg(date,tx,nav,shares,action) VALUES(?,?,?,?,?)", -1,
                           &ins, nullptr),
        db);
  for (const RegistryRecord& r : records) {
    sqlite3_bind_int(ins, 1, r.date);
    sqlite3_bind_int64(ins, 2, r.transaction.units());
    sqlite3_bind_int64(ins, 3, r.nav.units());
    sqlite3_bind_int64(ins, 4, r.shares.units());
    const std::string action(r.action.clipped());
    sqlite3_bind_text(ins, 5, action.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(db, covering ? "COMMIT; CREATE INDEX reg_date ON reg(date, action, tx, nav, shares);"
                    : "COMMIT; CREATE INDEX reg_date ON reg(date);");
  sqlite3_close(db);
}

// One directory per size and order: ACCOUNTS.DAT with the fund Growth, CON as the output
// device, the fund's registry GROWTH__.DAT written in bulk, and reg.db with the same rows.
const std::string& fixture(long n, long order) {
  static Fixtures<std::pair<long, long>> made;
  return made.get({n, order}, [n, order](const std::string& dir) {
    NoSyncEnv env;
    Service service(env, dir);
    add_fund(service, "Growth", "GROWTH__", Decimal<7, 2>::from_units(1234));
    write_default_device(service, "CON");
    std::mt19937 rng(7);
    std::vector<RegistryRecord> records;
    records.reserve(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i)
      records.push_back(make_signed_record(rng, i, static_cast<DateOrder>(order), n));
    Table<RegistryRecord> reg(service, "GROWTH__.DAT");
    require(reg.create());
    const BulkResult r =
        bulk_add(env, reg, records.size(),
                 [&records](std::size_t i, std::uint8_t* out) { records[i].encode(out); });
    if (r.error != kOk) std::abort();
    require(reg.close());
    fill_reg_db(dir, records, order == kRandom);
  });
}

// The program from its main menu to the registry report's fund prompt, then the time from
// the Enter there to the viewer's prompt; it leaves the viewer and ends with Ctrl-] twice.
double kestrel_report(const std::string& dir) {
  // KESTREL_BINARY in the environment names another build of the program to measure.
  const char* other = std::getenv("KESTREL_BINARY");
  ProgramOnTerminal program(other != nullptr ? other : KESTREL_BINARY, dir, true);
  if (!program.wait_for("Access Fund")) std::abort();
  program.type("R");
  if (!program.wait_for("Enter Fund to Access:") || !program.wait_for("Growth")) std::abort();
  program.mark();
  const auto t0 = std::chrono::steady_clock::now();
  program.type("\r");
  if (!program.wait_for("Press any key to continue")) std::abort();
  const auto t1 = std::chrono::steady_clock::now();
  program.end("\x1d\x1d");
  return std::chrono::duration<double>(t1 - t0).count();
}

// The sqlite3 shell, start to end: the rows in date order through the index into a file,
// each line as wide as the report's detail lines (formatted) or the columns as they are
// stored, in the shell's list mode. Its time in seconds, or -1 if it failed.
double sqlite3_lines(const std::string& dir, bool formatted) {
  const char* columns =
      formatted ? "printf('   %s     %8d        %14.2f               %9.2f    %11.3f', "
                  "substr(action, 1, 1), date, tx / 100.0, nav / 100.0, shares / 1000.0)"
                : "action, date, tx, nav, shares";
  const std::vector<std::string> args = {
      "sqlite3", "-batch", dir + "/reg.db", ".output " + dir + "/sqlite.txt",
      std::string("SELECT ") + columns + " FROM reg INDEXED BY reg_date ORDER BY date;"};
  const auto t0 = std::chrono::steady_clock::now();
  const int status = run_program(args);
  const auto t1 = std::chrono::steady_clock::now();
  return status == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

void BM_RegistryReportProcess_BesideSqlite3(benchmark::State& state) {
  const std::string& dir = fixture(state.range(0), state.range(1));
  // This process, and so the two it starts, on one core.
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) std::abort();
  std::size_t cpu = 0;
  while (!CPU_ISSET(cpu, &allowed))
    ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (::sched_setaffinity(0, sizeof one, &one) != 0) std::abort();
  double kestrel_s = 0, sqlite_s = 0, columns_s = 0;
  for (auto _ : state) {
    const double k = kestrel_report(dir);
    const double q = sqlite3_lines(dir, true);
    const double c = sqlite3_lines(dir, false);
    if (q < 0 || c < 0) {
      state.SkipWithError("the sqlite3 shell is not installed or failed");
      break;
    }
    state.SetIterationTime(k);
    kestrel_s += k;
    sqlite_s += q;
    columns_s += c;
  }
  std::error_code ec;
  std::filesystem::remove(dir + "/sqlite.txt", ec);
  ::sched_setaffinity(0, sizeof allowed, &allowed);
  if (kestrel_s > 0) {
    state.counters["sqlite3_ms"] = 1e3 * sqlite_s / static_cast<double>(state.iterations());
    state.counters["ratio"] = sqlite_s / kestrel_s;
    state.counters["columns_ratio"] = columns_s / kestrel_s;
  }
}
BENCHMARK(BM_RegistryReportProcess_BesideSqlite3)
    ->ArgsProduct({{100000, 1000000}, {kNearlySorted, kRandom}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
