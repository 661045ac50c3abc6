// The returns of a fund and of funds together, against figures worked out by hand.
#include "returns/returns.h"

#include <gtest/gtest.h>

#include <variant>

#include "returns/chart.h"

namespace kestrel::returns {
namespace {

const DayNumber kToday = make_date(2026, 12, 21);

Transaction tx(int y, int m, int d, Kind kind, std::int64_t cents, std::int64_t nav_cents,
               std::int64_t thousandths) {
  return {make_date(y, m, d), kind, Decimal<18, 2>::from_units(cents),
          Decimal<7, 2>::from_units(nav_cents), Decimal<18, 3>::from_units(thousandths)};
}
constexpr Kind D = Kind::kDeposit, W = Kind::kWithdraw, I = Kind::kEarning;

// $1,000 at 10.00 a year before today's end, now at 11.00.
const Fund kGrownAYear{{tx(2025, 12, 22, D, 100000, 1000, 100000)},
                       Decimal<7, 2>::from_units(1100)};
// $1,500 in, $300 out at 12.00, $30 of interest reinvested, now at 12.00.
const Fund kInAndOut{
    {tx(2026, 1, 1, D, 100000, 1000, 100000), tx(2026, 4, 1, D, 50000, 1000, 50000),
     tx(2026, 7, 1, W, -30000, 1200, -25000), tx(2026, 10, 1, I, 3000, 1200, 2500)},
    Decimal<7, 2>::from_units(1200)};
// $1,000 a year ago and $50 of interest: no flow, all growth.
const Fund kReinvested{
    {tx(2025, 12, 22, D, 100000, 1000, 100000), tx(2026, 6, 30, I, 5000, 1000, 5000)},
    Decimal<7, 2>::from_units(1000)};
const Fund kWorthNothing{{tx(2025, 12, 22, D, 100000, 1000, 100000)}, Decimal<7, 2>::from_units(0)};
// All the money out on the day it came in; the interest after it grew from nothing.
const Fund kInAndOutOneDay{
    {tx(2026, 3, 1, D, 100000, 1000, 100000), tx(2026, 3, 1, W, -100000, 1000, -100000),
     tx(2026, 6, 1, I, 1000, 1000, 1000)},
    Decimal<7, 2>::from_units(1000)};
const Fund kEmpty{{}, Decimal<7, 2>::from_units(1000)};

struct Case {
  const char* what;
  std::vector<const Fund*> funds;
  Period period;
  DayNumber start, end;
  std::int64_t start_value, deposits, withdrawals, end_value, gain;  // cents
  // Hundredths of a percent, or the reason there is none.
  std::variant<std::int64_t, const char*> mwr, twr, twr_year;
};

void expect_rate(const Rate& got, const std::variant<std::int64_t, const char*>& want,
                 const char* which) {
  if (const auto* units = std::get_if<std::int64_t>(&want)) {
    ASSERT_TRUE(got.percent.has_value()) << which << ": none, " << got.reason;
    EXPECT_EQ(got.percent->units(), *units) << which;
  } else {
    EXPECT_FALSE(got.percent.has_value()) << which << ": " << got.percent->units();
    EXPECT_EQ(got.reason, std::get<const char*>(want)) << which;
  }
}

TEST(Returns, HandWorkedCases) {
  const DayNumber jan1 = make_date(2026, 1, 1), year_ago = make_date(2025, 12, 22);
  // clang-format off
  const std::vector<Case> cases = {
      {"one deposit grown a year", {&kGrownAYear}, {}, year_ago, kToday,
       0, 100000, 0, 110000, 10000, 1000, 1000, 1000},
      // The interest is growth: 1,500 x 10.00 -> 1,800 at 12.00, 1,500 -> 1,530.
      {"deposits and a withdrawal", {&kInAndOut}, {}, jan1, kToday,
       0, 150000, 30000, 153000, 33000, 2783, 2240, 2310},
      {"reinvested interest", {&kReinvested}, {}, year_ago, kToday,
       0, 100000, 0, 105000, 5000, 500, 500, 500},
      {"a fund worth nothing", {&kWorthNothing}, {}, year_ago, kToday,
       0, 100000, 0, 0, -100000, -10000, -10000, -10000},
      // The start's value: 150 shares at the NAV of 04/01, 10.00.
      {"a period starting after the first transaction", {&kInAndOut},
       {make_date(2026, 5, 1), kNoDate}, make_date(2026, 5, 1), kToday,
       150000, 0, 30000, 153000, 33000, 4264, 2240, 3688},
      // The end's value: 125 shares at the NAV of 07/01, 12.00, not today's.
      {"a period ending before today", {&kInAndOut}, {kNoDate, make_date(2026, 8, 31)},
       jan1, make_date(2026, 8, 31),
       0, 150000, 30000, 150000, 30000, 3874, 2000, 3150},
      {"a rate that does not exist", {&kInAndOutOneDay}, {}, make_date(2026, 3, 1), kToday,
       0, 100000, 100000, 1000, 1000, "no rate fits the end value",
       "value grown from nothing", "value grown from nothing"},
      {"no transactions", {&kEmpty}, {}, kToday, kToday,
       0, 0, 0, 0, 0, "no money was put in",
       "no money was in the fund", "no money was in the fund"},
      // Nothing happens in it: the values stay those of the day before the start.
      {"a period that ends before it starts", {&kGrownAYear}, {kToday, year_ago},
       kToday, year_ago,
       100000, 0, 0, 100000, 0, "ends before it starts",
       "ends before it starts", "ends before it starts"},
      // 2,000 in together a year ago, 1,100 + 1,050 now.
      {"two funds together", {&kGrownAYear, &kReinvested}, {}, year_ago, kToday,
       0, 200000, 0, 215000, 15000, 750, 750, 750},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Figures f = compute(c.funds, c.period, kToday);
    EXPECT_EQ(f.start, c.start);
    EXPECT_EQ(f.end, c.end);
    EXPECT_EQ(f.start_value.units(), c.start_value);
    EXPECT_EQ(f.deposits.units(), c.deposits);
    EXPECT_EQ(f.withdrawals.units(), c.withdrawals);
    EXPECT_EQ(f.end_value.units(), c.end_value);
    EXPECT_EQ(f.gain.units(), c.gain);
    expect_rate(f.money_weighted, c.mwr, "money-weighted");
    expect_rate(f.time_weighted, c.twr, "time-weighted");
    expect_rate(f.time_weighted_per_year, c.twr_year, "time-weighted per year");
  }
}

// Money taken out before it was earned back: two sign changes of the flows, and the rate
// found is the one nearest to 0.
TEST(Returns, MoneyWeightedRootFinder) {
  const DayNumber start = make_date(2025, 12, 22);
  // 1,000 for a year, 100 taken out at its half, 1,110 at the end: 1000 x - 100 x^(183/365)
  // = 1110 at x = 1.2205.
  const Rate r = money_weighted(start, kToday, 100000, {{make_date(2026, 6, 22), -10000}}, 111000);
  ASSERT_TRUE(r.percent);
  EXPECT_EQ(r.percent->units(), 2205);
  // A day's growth of 1 % is 3,678 % a year: far from 0, still bracketed.
  const Rate day = money_weighted(kToday, kToday, 100000, {}, 101000);
  ASSERT_TRUE(day.percent);
  EXPECT_EQ(day.percent->units(), 367834);
}

TEST(Returns, ChartOfValueAgainstMoneyPutIn) {
  // Two rows, four steps: value 4 steps and money 2 (a gain), value 1 and money 4 (a loss).
  const auto d = Decimal<18, 2>::from_units;
  const Chart c = draw_chart({{1, d(400), d(200)}, {2, d(100), d(400)}, {3, d(0), d(0)}}, 2);
  ASSERT_EQ(c.rows.size(), 2u);
  EXPECT_EQ(c.top.units(), 400);
  std::string top, bottom;
  for (const ChartCell& cell : c.rows[0])
    top += cell.glyph;
  for (const ChartCell& cell : c.rows[1])
    bottom += cell.glyph;
  EXPECT_EQ(top, "\xDB\xDF ");
  EXPECT_EQ(bottom, "\xDF\xDC ");
  EXPECT_EQ(c.rows[1][0].ink, Ink::kLineOnValue);
  EXPECT_EQ(c.rows[0][1].ink, Ink::kLine);
  EXPECT_EQ(c.rows[1][1].ink, Ink::kValue);
  EXPECT_EQ(chart_dates(10, 20, 3), (std::vector<DayNumber>{10, 15, 20}));
}

TEST(Returns, HistoryValuesAtTheNavOfEachDate) {
  const std::vector<Point> h = history(
      {&kInAndOut}, {make_date(2025, 12, 31), make_date(2026, 5, 1), make_date(2026, 8, 1), kToday},
      kToday);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0].value.units(), 0);
  EXPECT_EQ(h[1].value.units(), 150000);
  EXPECT_EQ(h[1].money_in.units(), 150000);
  EXPECT_EQ(h[2].value.units(), 150000);  // 125 shares at 12.00
  EXPECT_EQ(h[2].money_in.units(), 120000);
  EXPECT_EQ(h[3].value.units(), 153000);
}

}  // namespace
}  // namespace kestrel::returns

namespace kestrel::returns {
namespace {

// Transactions added in record order, dates in no order: the day order gives them by
// date, a day's of one kind summed at the NAV of its last, and the figures stay those of
// the single transactions in date order.
TEST(Returns, DayOrderGivesTheFiguresOfTheRegistryKeyOrder) {
  const std::vector<Transaction> in_date = {
      tx(1990, 1, 2, D, 100000, 1000, 100000), tx(2026, 2, 1, D, 50000, 1250, 40000),
      tx(2026, 2, 1, I, 1200, 1200, 1000), tx(2026, 2, 1, D, 22000, 1100, 20000),
      tx(2026, 3, 1, W, -30000, 1500, -20000)};
  DayOrder order;
  for (const std::size_t i : {4u, 1u, 0u, 2u, 3u}) {  // the record order
    const Transaction& t = in_date[i];
    order.add(t.date, t.kind, t.amount, t.nav, t.shares);
  }
  order.add(kNoDate, Kind::kEarning, {}, {}, {});  // no date: first, as in the key
  const std::vector<Transaction> got = order.take();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].date, kNoDate);
  EXPECT_EQ(got[1].date, make_date(1990, 1, 2));
  // 02/01: the deposits of 500.00 and 220.00 as one, at the NAV of the last added (11.00).
  EXPECT_EQ(got[2].kind, Kind::kDeposit);
  EXPECT_EQ(got[2].amount.units(), 72000);
  EXPECT_EQ(got[2].shares.units(), 60000);
  EXPECT_EQ(got[2].nav.units(), 1100);
  EXPECT_EQ(got[3].kind, Kind::kEarning);
  EXPECT_EQ(got[3].nav.units(), 1100);
  EXPECT_EQ(got[4].date, make_date(2026, 3, 1));
  const Fund single{{in_date[0], in_date[1], in_date[2], in_date[3], in_date[4]},
                    Decimal<7, 2>::from_units(1400)};
  const Fund summed{got, Decimal<7, 2>::from_units(1400)};
  for (const Period p : {Period{}, Period{make_date(2026, 2, 2), kNoDate}}) {
    const Figures a = compute(single, p, kToday), b = compute(summed, p, kToday);
    EXPECT_EQ(a.start_value, b.start_value);
    EXPECT_EQ(a.end_value, b.end_value);
    EXPECT_EQ(a.deposits, b.deposits);
    EXPECT_EQ(a.money_weighted.percent, b.money_weighted.percent);
    EXPECT_EQ(a.time_weighted.percent, b.time_weighted.percent);
  }
  EXPECT_TRUE(order.take().empty());
}

}  // namespace
}  // namespace kestrel::returns
