// kestrel-csv export of one fund's registry of 10^4, 10^5 and 10^6 transactions (their
// dates at random, as back-dated entries typed in no order) beside the sqlite3 shell
// writing the same rows as CSV in date order from a table with an index on the date.
// Both run as processes of their own, their standard output to a file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "data/records.h"
#include "data/table.h"
#include "exchange/csv_writer.h"

namespace {

using namespace kestrel;
using namespace kestrel::data;
using namespace kestrel::bench;

constexpr const char* kSqlite3 = "sqlite3";  // the shell, found on PATH
constexpr const char* kQuery =
    "SELECT abbreviation,name,date,action,amount,nav,shares FROM transactions ORDER BY date;";

// A transaction on any day of 30 years, its shares worked out from the amount and NAV.
RegistryRecord make_priced_record(std::mt19937& rng) {
  RegistryRecord r;
  r.date = make_date(1990, 1, 1) + static_cast<DayNumber>(rng() % 10957);  // 30 years
  r.action = kActions[rng() % 4];
  const int sign = r.action.clipped() == "Withdraw" ? -1 : 1;
  r.nav = Decimal<7, 2>::from_units(500 + static_cast<std::int64_t>(rng() % 9500));
  r.transaction = Decimal<11, 2>::from_units(sign * static_cast<std::int64_t>(rng() % 1000000));
  r.shares = Decimal<9, 3>::quotient(r.transaction, r.nav);
  return r;
}

template <int T, int D>
std::string text(Decimal<T, D> d) {
  return exchange::decimal_text(d);
}

bool has_sqlite3() {
  return !find_on_path(kSqlite3).empty();
}

// Runs a program with its standard output to `out`; false when it fails.
bool run(const std::vector<std::string>& args, const std::string& out) {
  return run_program(args, out) == 0;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One directory per size: the data directory (ACCOUNTS.DAT with one fund, its registry)
// and reg.db holding the same rows.
struct Fixture {
  std::string dir;
  std::string db() const { return dir + "/reg.db"; }
  std::string out() const { return dir + "/out.csv"; }
};

// CSV text without its quotes and carriage returns.
std::string bare(std::string text) {
  std::erase_if(text, [](char c) { return c == '"' || c == '\r'; });
  return text;
}

Fixture fixture(long n) {
  static Fixtures<long> made;
  return {made.get(n, [n](const std::string& dir) {
    const Fixture f{dir};
    NoSyncEnv env;
    Service service(env, f.dir);
    add_fund(service, "Growth Fund", "GROWTH__", Decimal<7, 2>::from_units(1234));
    Table<RegistryRecord> t(service, "GROWTH__");
    require(t.create());

    sqlite3* db = nullptr;
    check(sqlite3_open(f.db().c_str(), &db), db);
    exec(db,
         "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; CREATE TABLE "
         "transactions(abbreviation TEXT, name TEXT, date TEXT, action TEXT, "
         "amount TEXT, nav TEXT, shares TEXT); BEGIN;");
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO transactions VALUES('GROWTH__','Growth Fund',?,?,?,?,?)",
                             -1, &ins, nullptr),
          db);
    std::mt19937 rng(11);
    for (long i = 0; i < n; ++i) {
      t.rec = make_priced_record(rng);
      require(t.add());
      char date[16];
      const std::string iso(date, exchange::put_iso_date(date, t.rec.date));
      const std::string action(t.rec.action.clipped()),
          amount = text(t.rec.transaction), nav = text(t.rec.nav), shares = text(t.rec.shares);
      sqlite3_bind_text(ins, 1, iso.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, action.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, amount.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, nav.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, shares.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(ins), db);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec(db, "COMMIT; CREATE INDEX by_date ON transactions(date);");
    sqlite3_close(db);
    require(t.close());

    // Both write the same rows: the export has a header row more, ends its rows with CR LF
    // and quotes fewer fields.
    if (!run({KESTREL_CSV, "export", f.dir, "-o", "-", "--table", "transactions"}, f.out()))
      std::abort();
    const std::string ours = read_all(f.out());
    if (!has_sqlite3()) return;
    if (!run({kSqlite3, "-csv", f.db(), kQuery}, f.out())) std::abort();
    if (bare(ours.substr(ours.find('\n') + 1)) != bare(read_all(f.out()))) {
      std::fprintf(stderr, "kestrel-csv and sqlite3 wrote different rows\n");
      std::abort();
    }
  })};
}

const auto kSizes = [](benchmark::internal::Benchmark* b) {
  for (long n : {10000L, 100000L, 1000000L})
    b->Arg(n);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
};

void BM_Export_KestrelCsv(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  const std::vector<std::string> args = {KESTREL_CSV, "export",  f.dir,         "-o",
                                         "-",         "--table", "transactions"};
  for (auto _ : state)
    if (!run(args, f.out())) state.SkipWithError("kestrel-csv failed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Export_KestrelCsv)->Apply(kSizes);

// kestrel-csv returns of the same directory: one pass of the registry, the figures of the
// fund and of all funds; to be within twice the export's time.
void BM_Returns_KestrelCsv(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  const std::vector<std::string> args = {KESTREL_CSV, "returns", f.dir};
  for (auto _ : state)
    if (!run(args, f.out())) state.SkipWithError("kestrel-csv failed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Returns_KestrelCsv)->Apply(kSizes);

void BM_Export_Sqlite3Csv(benchmark::State& state) {
  if (!has_sqlite3()) {
    state.SkipWithError("no sqlite3 shell");
    return;
  }
  const Fixture& f = fixture(state.range(0));
  const std::vector<std::string> args = {kSqlite3, "-csv", f.db(), kQuery};
  for (auto _ : state)
    if (!run(args, f.out())) state.SkipWithError("sqlite3 failed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Export_Sqlite3Csv)->Apply(kSizes);

}  // namespace
