// The registry browser's work per key, at 10^3, 10^5 and 10^6 transactions in one registry
// whose dates were typed in no order (a tenth back-dated): Down at the last row, PgDn, a
// Find Date, the figures of the breakdown on every pass (unchanged registry), a completed
// add with its sync, and opening the browser (the figures in one pass and the first
// page) beside SQLite summing the same two columns over the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "data/records.h"
#include "data/table.h"
#include "program/browse.h"
#include "registry/breakdown.h"
#include "screen/list.h"
#include "screen/screen_service.h"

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
struct NullKeyboard : Keyboard {
  std::optional<keys::Key> read(std::chrono::milliseconds) override { return std::nullopt; }
  std::optional<keys::Key> peek() override { return std::nullopt; }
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
  r.transaction = Decimal<11, 2>::from_units(static_cast<std::int64_t>(rng() % 10000000));
  r.nav = Decimal<7, 2>::from_units(1000 + static_cast<std::int64_t>(rng() % 5000));
  r.shares = Decimal<9, 3>::from_units(static_cast<std::int64_t>(rng() % 100000000));
  r.action = kActions[rng() % 4];
  return r;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// One directory per size with GROWTH__.DAT and reg.db holding the same records.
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
  std::string dir = (std::filesystem::temp_directory_path() / "kestrel-regbench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  NoSyncEnv env;
  Service service(env, dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  t.create();
  sqlite3* db = nullptr;
  check(sqlite3_open((dir + "/reg.db").c_str(), &db), db);
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; CREATE TABLE reg(id "
                     "INTEGER PRIMARY KEY, date INTEGER, tx INTEGER, nav INTEGER, shares "
                     "INTEGER, action TEXT); BEGIN;",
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
    sqlite3_bind_text(ins, 5, t.rec.action.data(), 12, SQLITE_STATIC);
    check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr),
        db);
  sqlite3_close(db);
  t.close();
  return made.emplace(n, dir).first->second;
}

struct Entry : screen::ListEntry {
  DayNumber date = 0;
};

// A browser over the registry as the registry screen pages it, on a screen that shows
// nothing.
struct Browser {
  explicit Browser(long n)
      : service(posix_env(), fixture(n)),
        registry(service, "GROWTH__"),
        screen(display, keyboard, clock, host_files()),
        cursor(
            registry, RegistryRecord::kRegistryKey,
            [](const RegistryRecord& r) {
              Entry e;
              e.date = r.date;
              return e;
            },
            [](RegistryRecord& rec, const Entry& e) { rec.date = e.date; }),
        pages(screen, cursor, 14, {4, 3, 77}, [](int, const Entry&) {}) {
    registry.open_shared();
    if (registry.error() != kOk) std::abort();
    pages.keep_pages_full();
  }
  NullDisplay display;
  NullKeyboard keyboard;
  FixedClock clock;
  Service service;
  Table<RegistryRecord> registry;
  screen::ScreenService screen;
  TableCursor<RegistryRecord, Entry> cursor;
  screen::PageBrowser<Entry> pages;
};

const auto kSizes = [](benchmark::internal::Benchmark* b) {
  for (long n : {1000L, 100000L, 1000000L})
    b->Arg(n);
};

void BM_Browser_DownAtTheLastRow(benchmark::State& state) {
  Browser b(state.range(0));
  b.pages.first_page();
  for (auto _ : state) {
    b.pages.page_key(keys::kDown);
    if (!b.pages.found) b.pages.first_page();
  }
}
BENCHMARK(BM_Browser_DownAtTheLastRow)->Apply(kSizes);

void BM_Browser_PgDn(benchmark::State& state) {
  Browser b(state.range(0));
  b.pages.first_page();
  for (auto _ : state) {
    b.pages.page_key(keys::kPgDn);
    if (!b.pages.found) b.pages.first_page();
  }
}
BENCHMARK(BM_Browser_PgDn)->Apply(kSizes);

void BM_Browser_FindDate(benchmark::State& state) {
  Browser b(state.range(0));
  std::mt19937 rng(3);
  const auto span = static_cast<unsigned>(std::max<long>(1, state.range(0) / 40));
  for (auto _ : state) {
    b.registry.rec.date = make_date(1990, 1, 1) + static_cast<DayNumber>(rng() % span);
    b.registry.position(RegistryRecord::kRegistryKey);
    b.registry.next();
    b.pages.show_position = b.registry.current_record();
    b.registry.skip(-1);
    b.pages.list.clear();
    b.pages.next_page();
  }
}
BENCHMARK(BM_Browser_FindDate)->Apply(kSizes);

// The figures on every pass while nothing changed: the change counter only.
void BM_Browser_FiguresOnAPass(benchmark::State& state) {
  Browser b(state.range(0));
  RegistryFigures figures;
  (void)figures.current(b.registry);
  for (auto _ : state)
    benchmark::DoNotOptimize(figures.current(b.registry).total_shares);
}
BENCHMARK(BM_Browser_FiguresOnAPass)->Apply(kSizes);

// A completed add: the durable add, the figures following it, the page rebuilt at it.
void BM_Browser_CompletedAdd(benchmark::State& state) {
  Browser b(state.range(0));
  RegistryFigures figures;
  (void)figures.current(b.registry);
  std::mt19937 rng(5);
  for (auto _ : state) {
    const auto before = figures.valid_at();
    b.registry.rec =
        make_record(rng, static_cast<long>(rng() % static_cast<unsigned>(state.range(0))));
    b.registry.add();
    const RegistryRecord written = b.registry.rec;
    figures.own_write(b.registry, before, std::nullopt, written);
    b.pages.show_position = b.registry.current_record();
    b.pages.page_at_show_position();
    state.PauseTiming();
    b.registry.read(b.pages.list.read(b.pages.bar_line)->position);
    b.registry.erase();  // the fixture stays as it was
    figures.own_write(b.registry, figures.valid_at(), written, std::nullopt);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Browser_CompletedAdd)->Apply(kSizes)->Unit(benchmark::kMicrosecond);

// Opening the browser: the figures in one pass, then the first page.
void BM_Browser_Open(benchmark::State& state) {
  Browser b(state.range(0));
  for (auto _ : state) {
    RegistryFigures figures;
    benchmark::DoNotOptimize(figures.current(b.registry).total_shares);
    b.pages.first_page();
  }
}
BENCHMARK(BM_Browser_Open)->Apply(kSizes)->Unit(benchmark::kMillisecond);

void BM_SQLite_SumTwoColumns(benchmark::State& state) {
  sqlite3* db = nullptr;
  check(sqlite3_open((fixture(state.range(0)) + "/reg.db").c_str(), &db), db);
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT sum(shares), sum(tx) FROM reg", -1, &st, nullptr), db);
  for (auto _ : state) {
    check(sqlite3_step(st), db);
    benchmark::DoNotOptimize(sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 1));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_SQLite_SumTwoColumns)->Apply(kSizes)->Unit(benchmark::kMillisecond);

// Resident memory of a browser in a process of its own: the peak resident set of a child
// that opens the browser (the figures in one pass, the first page), pages through it and
// finds dates, against the registry's size on disk.
void BM_Browser_Memory(benchmark::State& state) {
  const long n = state.range(0);
  (void)fixture(n);  // made before the fork, so the child only reads
  long peak_kb = 0;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      {
        Browser b(n);
        RegistryFigures figures;
        benchmark::DoNotOptimize(figures.current(b.registry).total_shares);
        b.pages.first_page();
        for (int i = 0; i < 200; ++i)
          b.pages.page_key(keys::kPgDn);
        b.pages.page_key(keys::kCtrlPgDn);
      }
      rusage u{};
      ::getrusage(RUSAGE_SELF, &u);
      const long kb = u.ru_maxrss;
      if (::write(fds[1], &kb, sizeof kb) != static_cast<ssize_t>(sizeof kb)) ::_exit(1);
      ::_exit(0);
    }
    ::close(fds[1]);
    long kb = 0;
    if (::read(fds[0], &kb, sizeof kb) != static_cast<ssize_t>(sizeof kb)) std::abort();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    peak_kb = kb;
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak_kb);
  state.counters["file_kb"] =
      static_cast<double>(std::filesystem::file_size(fixture(n) + "/GROWTH__.DAT") / 1024);
}
BENCHMARK(BM_Browser_Memory)->Apply(kSizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
