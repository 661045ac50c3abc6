// kestrel-csv export of one fund's registry of 10^4, 10^5 and 10^6 transactions (their
// dates at random, as back-dated entries typed in no order) beside the sqlite3 shell
// writing the same rows as CSV in date order from a table with an index on the date.
// Both run as processes of their own, their standard output to a file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/records.h"
#include "data/table.h"
#include "exchange/csv_writer.h"

extern char** environ;

namespace {

using namespace kestrel;
using namespace kestrel::data;

constexpr const char* kSqlite3 = "sqlite3";  // the shell, found on PATH
constexpr const char* kQuery =
    "SELECT abbreviation,name,date,action,amount,nav,shares FROM transactions ORDER BY date;";

class NoSyncEnv : public EnvWrapper {
 public:
  NoSyncEnv() : EnvWrapper(posix_env()) {}
  OsError sync(int) override { return {}; }
};

const char* const kActions[] = {"Deposit", "Withdraw", "Interest", "Capital Gain"};

RegistryRecord make_record(std::mt19937& rng) {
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

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

bool has_sqlite3() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + kSqlite3).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a program (found on PATH when the name has no '/') with its standard output to
// `out`; false when it fails.
bool run(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

struct Fixtures : std::map<long, Fixture> {
  ~Fixtures() {
    for (auto& entry : *this) {
      std::error_code ec;
      std::filesystem::remove_all(entry.second.dir, ec);
    }
  }
};

// CSV text without its quotes and carriage returns.
std::string bare(std::string text) {
  std::erase_if(text, [](char c) { return c == '"' || c == '\r'; });
  return text;
}

const Fixture& fixture(long n) {
  static Fixtures made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  Fixture f;
  f.dir = (std::filesystem::temp_directory_path() / "kestrel-csvbench-XXXXXX").string();
  if (::mkdtemp(f.dir.data()) == nullptr) std::abort();
  NoSyncEnv env;
  Service service(env, f.dir);
  Table<AccountRecord> accounts(service, "ACCOUNTS.DAT");
  accounts.create();
  accounts.rec.name = "Growth Fund";
  accounts.rec.abbreviation = "GROWTH__";
  accounts.rec.nav = Decimal<7, 2>::from_units(1234);
  accounts.add();
  accounts.close();
  Table<RegistryRecord> t(service, "GROWTH__");
  t.create();

  sqlite3* db = nullptr;
  check(sqlite3_open(f.db().c_str(), &db), db);
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; CREATE TABLE "
                     "transactions(abbreviation TEXT, name TEXT, date TEXT, action TEXT, "
                     "amount TEXT, nav TEXT, shares TEXT); BEGIN;",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* ins = nullptr;
  check(
      sqlite3_prepare_v2(db, "INSERT INTO transactions VALUES('GROWTH__','Growth Fund',?,?,?,?,?)",
                         -1, &ins, nullptr),
      db);
  std::mt19937 rng(11);
  for (long i = 0; i < n; ++i) {
    t.rec = make_record(rng);
    t.add();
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
  check(sqlite3_exec(db, "COMMIT; CREATE INDEX by_date ON transactions(date);", nullptr, nullptr,
                     nullptr),
        db);
  sqlite3_close(db);
  t.close();

  // Both write the same rows: the export has a header row more, ends its rows with CR LF
  // and quotes fewer fields.
  if (!run({KESTREL_CSV, "export", f.dir, "-o", "-", "--table", "transactions"}, f.out()))
    std::abort();
  const std::string ours = read_all(f.out());
  if (!has_sqlite3()) return made.emplace(n, f).first->second;
  if (!run({kSqlite3, "-csv", f.db(), kQuery}, f.out())) std::abort();
  if (bare(ours.substr(ours.find('\n') + 1)) != bare(read_all(f.out()))) {
    std::fprintf(stderr, "kestrel-csv and sqlite3 wrote different rows\n");
    std::abort();
  }
  return made.emplace(n, f).first->second;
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
