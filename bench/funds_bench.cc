// The cost of a key in the fund list with 10^3 and 10^5 funds: Down at the bottom line
// (a scroll), PgDn, and a typed search; each reads only the records entering the page.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "funds/funds.h"
#include "program/station.h"

namespace {

using namespace kestrel;

class NoSyncEnv : public EnvWrapper {
 public:
  NoSyncEnv() : EnvWrapper(posix_env()) {}
  OsError sync(int) override { return {}; }
};

class NullDisplay : public Display {
 public:
  void present(const CellBuffer&, const CursorState&) override {}
  void beep() override {}
};

class StillClock : public Clock {
 public:
  DayNumber today() override { return make_date(1992, 9, 30); }
  TimeOfDay time_of_day() override { return make_time(12, 0, 0); }
  std::int64_t ticks() override { return 0; }
};

// Gives `count` keys from a cycle, then Ctrl-Esc; nothing is ever waiting (so every
// typed letter searches).
class CycleKeyboard : public Keyboard {
 public:
  CycleKeyboard(std::vector<keys::Key> cycle, long count)
      : cycle_(std::move(cycle)), left_(count) {}
  std::optional<keys::Key> read(std::chrono::milliseconds) override {
    if (left_-- <= 0) return keys::kCtrlEsc;
    return cycle_[static_cast<std::size_t>(i_++) % cycle_.size()];
  }
  std::optional<keys::Key> peek() override { return std::nullopt; }

 private:
  std::vector<keys::Key> cycle_;
  long left_;
  long i_ = 0;
};

const std::string& funds_dir(long n) {
  static std::map<long, std::string> dirs;
  static struct Cleanup {
    ~Cleanup() {
      for (auto& entry : dirs)
        std::filesystem::remove_all(entry.second);
    }
  } cleanup;
  auto it = dirs.find(n);
  if (it != dirs.end()) return it->second;
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrel-funds-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  NoSyncEnv env;
  data::Service service(env, tmpl);
  data::Table<data::AccountRecord> t(service, "ACCOUNTS.DAT");
  t.create();
  for (long i = 0; i < n; ++i) {
    char abbrev[24];
    std::snprintf(abbrev, sizeof abbrev, "F%07ld", i % 10000000);
    t.rec.name = "Fund " + std::to_string(100000 + (i * 7919) % n);
    t.rec.abbreviation = abbrev;
    t.rec.nav = Decimal<7, 2>::from_double(10.5);
    t.rec.shares = Decimal<13, 3>::from_double(100);
    t.add();
  }
  t.close();
  return dirs.emplace(n, tmpl).first->second;
}

void run_keys(benchmark::State& state, std::vector<keys::Key> cycle) {
  const std::string& dir = funds_dir(state.range(0));
  constexpr long kKeys = 400;
  std::size_t cache = 0;
  for (auto _ : state) {
    NullDisplay display;
    StillClock clock;
    CycleKeyboard keyboard(cycle, kKeys);
    Station st(posix_env(), dir, display, keyboard, clock);
    st.accounts.open_shared();
    ACCOUNT_T(st);
    cache = st.accounts.file().cached_bytes();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  state.counters["cache_kb"] = static_cast<double>(cache / 1024);
}

void BM_FundList_DownAtTheBottom(benchmark::State& state) {
  run_keys(state, {keys::kDown});
}
void BM_FundList_PgDnAndBack(benchmark::State& state) {
  run_keys(state, {keys::kPgDn, keys::kPgDn, keys::kPgDn, keys::kCtrlPgUp});
}
void BM_FundList_TypedSearch(benchmark::State& state) {
  run_keys(state, {'F', 'u', 'n', 'd', ' ', '1', '5', keys::kBackspace, '7', keys::kDown});
}
BENCHMARK(BM_FundList_DownAtTheBottom)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FundList_PgDnAndBack)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FundList_TypedSearch)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
