// Cost of the value formatting every screen refresh and report line goes through.
#include <benchmark/benchmark.h>

#include "core/date.h"
#include "core/decimal.h"
#include "core/formats.h"

namespace {

using namespace kestrel;

void BM_FormatMoneyDouble(benchmark::State& state) {
  double v = 1234.565;
  for (auto _ : state) {
    benchmark::DoNotOptimize(formats::kSignedMoney.format(v));
    // Moves the input by a cent each time, so no two neighbouring iterations format the same
    // value: 1234.565, then 1234.575.
    v += 0.01;
  }
}
BENCHMARK(BM_FormatMoneyDouble);

void BM_FormatSharesExact(benchmark::State& state) {
  // Units are thousandths here, so this is 1234567.891.
  auto v = Decimal<13, 3>::from_units(1234567891);
  for (auto _ : state)
    benchmark::DoNotOptimize(formats::kShares.format(v));
}
BENCHMARK(BM_FormatSharesExact);

void BM_FormatDate(benchmark::State& state) {
  DayNumber d = make_date(1992, 1, 5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(formats::kDate.format_date(d));
    // Steps a day and stays within 1..kLastDay: kLastDay % kLastDay + 1 wraps to 1.
    d = d % kLastDay + 1;
  }
}
BENCHMARK(BM_FormatDate);

void BM_ReadDateText(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(read_date_text(" 1/05/92", make_date(2026, 12, 21)));
}
BENCHMARK(BM_ReadDateText);

void BM_RoundDouble(benchmark::State& state) {
  double v = 1234.565;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decimal::round_double(v, 2));
    // The third decimal runs through its digits, so values fall on both sides of the halfway point
    // between cents.
    v += 0.001;
  }
}
BENCHMARK(BM_RoundDouble);

}  // namespace
