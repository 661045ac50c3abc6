// The memory driver of the data benchmark: one side's work on a fixture that data_bench
// made, in a process of its own, so that the parent's getrusage of it gives the peak
// resident size of that work alone.
//
//   data_memory DIR N WORK
//
// WORK: none (the process itself), kestrel-pass and sqlite-pass (a key-order pass, a
// record-order pass and 1000 positionings with a page of 14), kestrel-rebuild (the
// keys rebuilt), sqlite-index (the date index made anew). N: the records of the fixture.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench_support.h"
#include "data/records.h"
#include "data/table.h"

namespace {

using namespace kestrel;
using namespace kestrel::data;
using namespace kestrel::bench;

std::int64_t kestrel_pass(const std::string& dir, long n) {
  Service service(posix_env(), dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  if (!t.open(data::Sharing::kShared).ok()) std::exit(2);
  std::int64_t sum = 0;
  (void)t.position(data::Start::key(RegistryRecord::kRegistryKey));
  while (t.next().ok())
    sum += t.rec.shares.units();
  (void)t.position(data::Start::records());
  while (t.next().ok())
    sum += t.rec.shares.units();
  std::mt19937 rng(5);
  const auto days = static_cast<unsigned>(std::max<long>(1, n / 40));
  for (int k = 0; k < 1000; ++k) {
    t.rec.date = make_date(1990, 1, 1) + static_cast<DayNumber>(rng() % days);
    (void)t.position(data::Start::at_value(RegistryRecord::kRegistryKey));
    for (int i = 0; i < 14; ++i) {
      (void)t.next();  // past the last record the buffer keeps the last one read
      sum += t.rec.shares.units();
    }
  }
  return sum;
}

std::int64_t sqlite_pass(const std::string& dir, long n) {
  sqlite3* db = open_reg_db(dir);
  std::int64_t sum = 0;
  for (const char* sql :
       {"SELECT shares FROM reg INDEXED BY reg_date ORDER BY date", "SELECT shares FROM reg"}) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    while (sqlite3_step(st) == SQLITE_ROW)
      sum += sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT shares FROM reg WHERE date >= ? ORDER BY date, id LIMIT 14",
                           -1, &st, nullptr),
        db);
  std::mt19937 rng(5);
  const auto days = static_cast<unsigned>(std::max<long>(1, n / 40));
  for (int k = 0; k < 1000; ++k) {
    sqlite3_bind_int(st, 1, make_date(1990, 1, 1) + static_cast<DayNumber>(rng() % days));
    while (sqlite3_step(st) == SQLITE_ROW)
      sum += sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: data_memory DIR N WORK\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long n = std::atol(argv[2]);
  const std::string work = argv[3];
  std::int64_t sum = 0;
  if (work == "none") {
  } else if (work == "kestrel-pass") {
    sum = kestrel_pass(dir, n);
  } else if (work == "sqlite-pass") {
    sum = sqlite_pass(dir, n);
  } else if (work == "kestrel-rebuild") {
    Service service(posix_env(), dir);
    Table<RegistryRecord> t(service, "GROWTH__");
    if (!t.open(data::Sharing::kExclusive).ok()) return 2;
    require(t.rebuild_keys());
    require(t.close());
  } else if (work == "sqlite-index") {
    sqlite3* db = open_reg_db(dir);
    exec(db, "DROP INDEX reg_date");
    exec(db, "CREATE INDEX reg_date ON reg(date)");
    sqlite3_close(db);
  } else {
    std::fprintf(stderr, "data_memory: unknown work %s\n", work.c_str());
    return 2;
  }
  // The sum is printed so that the passes are not optimised away; then the peak resident
  // size of this process's own memory (VmHWM), which the parent reads: the rusage of a
  // forked child counts what it shared of the parent before its exec.
  std::printf("%lld\n", static_cast<long long>(sum));
  long peak_kb = -1;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmHWM: %ld kB", &peak_kb) == 1) break;
    std::fclose(status);
  }
  std::printf("peak_kb %ld\n", peak_kb);
  return 0;
}
