#pragma once

#include <string>
#include <vector>

#include "returns/returns.h"

// The chart of the returns window: a fund's value against the money put in, one column per
// point, in code page 437 block characters with two steps of height per row. The value is
// a bar (full and lower half blocks); the money put in is a line (upper or lower half
// block) drawn over it; where the value lies below the money put in, the gap is shaded.
namespace kestrel::returns {

enum class Ink {
  kNone,         // blank
  kValue,        // the value's bar
  kLine,         // the money put in, above the bar
  kLineOnValue,  // the money put in, in a cell that the bar fills the other half of
  kLoss,         // the value below the money put in
};

struct ChartCell {
  char glyph = ' ';  // code page 437
  Ink ink = Ink::kNone;
};

struct Chart {
  std::vector<std::vector<ChartCell>> rows;  // the top row first
  Decimal<18, 2> top;                        // the amount the top of the chart stands for
};

// Draws `points` in `height` rows: the top of the chart is the largest value or money put
// in (at least a cent), and amounts below zero stand at the bottom.
[[nodiscard]] Chart draw_chart(const std::vector<Point>& points, int height);

// `count` dates from `first` to `last`, spread evenly, both ends included.
[[nodiscard]] std::vector<DayNumber> chart_dates(DayNumber first, DayNumber last, int count);

}  // namespace kestrel::returns
