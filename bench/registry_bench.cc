// The registry browser's work per key, at 10^3, 10^5 and 10^6 transactions in one registry
// whose dates were typed in no order (a tenth back-dated): Down at the last row, PgDn, a
// Find Date, the figures of the breakdown on every pass (unchanged registry), a completed
// add with its sync, and opening the browser (the figures in one pass and the first
// page) beside SQLite summing the same two columns over the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench_support.h"
#include "data/records.h"
#include "data/table.h"
#include "domain/breakdown.h"
#include "program/browse.h"
#include "program/returns_view.h"
#include "returns/chart.h"
#include "screen/page_browser.h"
#include "screen/screen_service.h"

namespace {

using namespace kestrel;
using namespace kestrel::data;
using kestrel::domain::RegistryFigures;
using namespace kestrel::bench;

// One directory per size with GROWTH__.DAT and reg.db holding the same records.
const std::string& fixture(long n) {
  static Fixtures<long> made;
  return made.get(n, [n](const std::string& dir) {
    std::mt19937 rng(7);
    fill_registry(dir, "GROWTH__", n, {false, false, RegDb::kWholeField},
                  [&rng](long i) { return make_record(rng, i); });
  });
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
    require(registry.open(data::Sharing::kShared));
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
    (void)b.registry.position(data::Start::at_value(RegistryRecord::kRegistryKey));
    (void)b.registry.next();  // none after the date: the last page
    b.pages.show_position = b.registry.current_record();
    (void)b.registry.skip(-1);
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
    require(b.registry.add());
    const RegistryRecord written = b.registry.rec;
    figures.own_write(b.registry, before, std::nullopt, written);
    b.pages.show_position = b.registry.current_record();
    b.pages.page_at_show_position();
    state.PauseTiming();
    require(b.registry.read(b.pages.list.read(b.pages.bar_line)->position));
    require(b.registry.erase());  // the fixture stays as it was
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

// Opening the returns window over the open browser: the registry read once, the figures
// of all its history and of this year, the chart's points and cells; to be within 1.5
// times the browser's own opening.
void BM_Returns_WindowOpen(benchmark::State& state) {
  Browser b(state.range(0));
  const DayNumber today = make_date(2026, 12, 21);
  for (auto _ : state) {
    const returns::Fund fund = read_returns_fund(b.registry, Decimal<7, 2>::from_units(1234));
    const returns::Figures all = returns::compute(fund, {}, today);
    const returns::Figures year = returns::compute(fund, {make_date(2026, 1, 1), today}, today);
    const returns::Chart chart = returns::draw_chart(
        returns::history({&fund}, returns::chart_dates(all.start, all.end, 72), today), 7);
    benchmark::DoNotOptimize(year.gain);
    benchmark::DoNotOptimize(chart.top);
  }
}
BENCHMARK(BM_Returns_WindowOpen)->Apply(kSizes)->Unit(benchmark::kMillisecond);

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
      exit_with_peak_kb(fds[1]);
    }
    ::close(fds[1]);
    peak_kb = child_peak_kb(fds[0], child);
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak_kb);
  state.counters["file_kb"] =
      static_cast<double>(std::filesystem::file_size(fixture(n) + "/GROWTH__.DAT") / 1024);
}
BENCHMARK(BM_Browser_Memory)->Apply(kSizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
