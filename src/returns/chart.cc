/*
 * Turns fund values and money put in into a grid of half-block characters, and picks the dates for
 * such a chart. draw_chart first scans the points for the largest amount, scales each point's two
 * amounts to half rows with steps, then fills the column cell by cell. No state is kept between
 * calls.
 */
#include "returns/chart.h"

#include <algorithm>

namespace kestrel::returns {
namespace {

constexpr char kFull = '\xDB', kLower = '\xDC', kUpper = '\xDF', kShade = '\xB0';

// The height of an amount in half rows, 0 to 2 x height, rounded halves up.
int steps(Decimal<18, 2> amount, Decimal<18, 2> top, int height) {
  if (amount.units() <= 0) return 0;
  __extension__ using Wide = __int128;
  // 5.25 of a top of 10.00 in 10 rows gives (525 * 40 + 1000) / 2000 = 11 half rows; 128 bits keep
  // the product from overflowing.
  const Wide num = static_cast<Wide>(amount.units()) * 2 * height * 2 + top.units();
  return static_cast<int>(std::min<Wide>(num / (2 * static_cast<Wide>(top.units())), 2 * height));
}

}  // namespace

Chart draw_chart(const std::vector<Point>& points, int height) {
  Chart c;
  // One cent at least, so that steps never divides by zero.
  c.top = Decimal<18, 2>::from_units(1);
  for (const Point& p : points)
    c.top = std::max({c.top, p.value, p.money_in});
  c.rows.assign(static_cast<std::size_t>(height), std::vector<ChartCell>(points.size()));
  for (std::size_t x = 0; x < points.size(); ++x) {
    const int value = steps(points[x].value, c.top, height);
    const int money = steps(points[x].money_in, c.top, height);
    const int line = money - 1;  // the half row the line lies in; none below 0
    for (int row = 0; row < height; ++row) {
      const int lower = 2 * (height - 1 - row), upper = lower + 1;
      ChartCell& cell = c.rows[static_cast<std::size_t>(row)][x];
      if (line == lower || line == upper) {
        const int other = line == lower ? upper : lower;
        cell = {line == lower ? kLower : kUpper, other < value ? Ink::kLineOnValue : Ink::kLine};
      } else if (upper < value) {
        cell = {kFull, Ink::kValue};
      } else if (lower < value) {
        cell = {kLower, Ink::kValue};
      } else if (lower < line) {
        // Both halves lie above the bar and under the line here.
        cell = {kShade, Ink::kLoss};
      }
    }
  }
  return c;
}

std::vector<DayNumber> chart_dates(DayNumber first, DayNumber last, int count) {
  std::vector<DayNumber> dates;
  if (count <= 0) return dates;
  if (last < first) last = first;
  for (int i = 0; i < count; ++i) {
    const std::int64_t span = last - first;
    // Multiplying before dividing makes the last date exact: a span of 10 in 4 dates gives offsets
    // 0, 3, 6, 10.
    dates.push_back(count == 1 ? last : static_cast<DayNumber>(first + span * i / (count - 1)));
  }
  return dates;
}

}  // namespace kestrel::returns
