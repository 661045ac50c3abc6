// The cost of a key in the fund list with 10^3 and 10^5 funds: Down at the bottom line
// (a scroll), PgDn, and a typed search; each reads only the records entering the page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "funds/funds.h"
#include "program/station.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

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
  static Fixtures<long> dirs;
  return dirs.get(n, [n](const std::string& dir) {
    NoSyncEnv env;
    data::Service service(env, dir);
    make_accounts(service, n, [n](long i, data::AccountRecord& r) {
      r.name = "Fund " + std::to_string(100000 + (i * 7919) % n);
      r.abbreviation = numbered_abbreviation(i);
      r.nav = Decimal<7, 2>::from_double(10.5);
      r.shares = Decimal<13, 3>::from_double(100);
    });
  });
}

void run_keys(benchmark::State& state, std::vector<keys::Key> cycle) {
  const std::string& dir = funds_dir(state.range(0));
  constexpr long kKeys = 400;
  std::size_t cache = 0;
  for (auto _ : state) {
    NullDisplay display;
    FixedClock clock(make_date(1992, 9, 30), make_time(12, 0, 0));
    CycleKeyboard keyboard(cycle, kKeys);
    Station st(posix_env(), dir, display, keyboard, clock);
    require(st.accounts.open(data::Sharing::kShared));
    ACCOUNT_T(st);
    cache = st.accounts.file().read_ahead().bytes();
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
