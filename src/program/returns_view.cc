/*
 * Gathers a fund's transactions and shows the returns computed from them in a window of two figure
 * columns over a bar chart. A caller first turns an open registry into a returns::Fund with
 * read_returns_fund, then passes pointers to one or more funds to show_returns_window. That
 * function leaves the arithmetic to returns::compute, returns::history and returns::draw_chart,
 * and does the formatting, placing and colouring itself. The labels come from a fixed screen
 * definition in window coordinates, while figures and chart cells are written afterwards at screen
 * positions worked out from the window's corner.
 */
#include "program/returns_view.h"

#include "core/formats.h"
#include "core/text.h"
#include "returns/chart.h"
#include "screen/form.h"

namespace kestrel {
namespace {

using namespace screen;

constexpr int kWindowRows = 22, kWindowCols = 76;
// The chart fills window rows 13 to 19 and columns 3 to 74. That leaves row 12 for the rule with
// the scale label, row 20 for the dates and row 21 for the legend, inside the frame's last row,
// 22.
constexpr int kChartTop = 13, kChartRows = 7, kChartLeft = 3, kChartWidth = 72;
// Each column is 26 wide: the history takes 22 to 47 and the year 49 to 74, ending level with the
// chart. The longest label, 18 characters from column 3, ends at 20.
constexpr int kLabelCol = 3, kHistoryCol = 22, kYearCol = 49, kColumnWidth = 26;
constexpr Picture kRate{"-9,999,999,990.00", Picture::Zero::kShown};
constexpr Picture kAmount{"$-99,999,999,990.00", Picture::Zero::kShown};

const ScreenDef& returns_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = kWindowRows, d.cols = kWindowCols, d.position = std::make_pair(2, 3);
    d.colour = attr(kWhite, kBlue), d.help = "RETURNS";
    d.items = {
        frame(1, 1, kWindowRows, kWindowCols, Line::kDouble, Line::kDouble, {{12, Line::kSingle}}),
        text(3, kLabelCol, "Period"),
        text(4, kLabelCol, "Value at the start"),
        text(5, kLabelCol, "Deposits"),
        text(6, kLabelCol, "Withdrawals"),
        text(7, kLabelCol, "Value at the end"),
        text(8, kLabelCol, "Gain"),
        text(9, kLabelCol, "Money-weighted/yr"),
        text(10, kLabelCol, "Time-weighted"),
        text(11, kLabelCol, "Time-weighted/yr"),
        text(21, 58, "Esc closes"),
    };
    return d;
  }();
  return def;
}

// The text of a column, right-aligned in its width.
std::string right(const std::string& text) {
  // Trimming comes first because the pictures pad their output, and that padding would count
  // towards the width. Text over 26 characters loses its end, so it cannot run into the next
  // column or the frame.
  const std::string t(trim(text));
  if (t.size() >= static_cast<std::size_t>(kColumnWidth)) return t.substr(0, kColumnWidth);
  return std::string(static_cast<std::size_t>(kColumnWidth) - t.size(), ' ') + t;
}

std::string money(Decimal<18, 2> d) {
  return kAmount.format(d);
}

// The figures of one period in the column at `col`.
void show_column(ScreenService& s, int top, int col, const std::string& heading,
                 const returns::Figures& f) {
  // Rows count from 1 within the window, as in the screen definition, so the figures line up with
  // their labels; row 1 is the line at `top`.
  const auto put = [&](int row, const std::string& text) {
    s.show_text(top + row - 1, col, right(text));
  };
  put(2, heading);
  put(3, std::string(trim(formats::kDate.format_date(f.start))) + " - " +
             std::string(trim(formats::kDate.format_date(f.end))));
  put(4, money(f.start_value));
  put(5, money(f.deposits));
  put(6, money(f.withdrawals));
  put(7, money(f.end_value));
  put(8, money(f.gain));
  put(9, rate_text(f.money_weighted));
  put(10, rate_text(f.time_weighted));
  put(11, rate_text(f.time_weighted_per_year));
}

}  // namespace

returns::Fund read_returns_fund(data::Table<data::RegistryRecord>& registry, Decimal<7, 2> nav) {
  returns::Fund fund;
  fund.nav = nav;
  // One pass in record order, which reads the file front to back; the day order puts the
  // transactions in the registry key's order without sorting.
  returns::DayOrder order;
  // A pass counts only if the registry's counter is the same after it as before; otherwise the
  // next pass replaces its transactions. The third pass is kept either way, so steady writing
  // elsewhere cannot hold the caller here. The passes move the registry's position, so a list over
  // the same table must position itself again, as REG_TABLE does with same_page.
  for (int pass = 0; pass < 3; ++pass) {
    const std::uint64_t before = registry.state().counter;
    (void)registry.position(data::Start::records());
    while (registry.next().ok()) {
      const data::RegistryRecord& r = registry.rec;
      order.add(r.date, returns::kind_of(r.action.view()), Decimal<18, 2>::from(r.transaction),
                r.nav, Decimal<18, 3>::from(r.shares));
    }
    fund.transactions = order.take();
    if (registry.state().counter == before) break;
  }
  (void)registry.clear();
  return fund;
}

std::string rate_text(const returns::Rate& rate) {
  // Without a percentage the reason takes its place in the column.
  if (!rate.percent) return rate.reason;
  return std::string(trim(kRate.format(*rate.percent))) + " %";
}

void show_returns_window(Station& st, const std::string& title,
                         const std::vector<const returns::Fund*>& funds) {
  ScreenService& s = st.screen;
  // The window must be open before top_window() is asked for its corner, and it stays open until
  // this object goes out of scope.
  Screen screen(s, returns_screen());
  s.hide_cursor();
  const Window& w = *s.top_window();
  const int top = w.top(), left = w.left();
  const DayNumber today = st.clock.today();
  const returns::Figures all = returns::compute(funds, {}, today);
  const auto ymd = split_date(today);
  // If today's date cannot be split, the period shrinks to today alone and its heading below is
  // left empty.
  const DayNumber jan1 = ymd ? make_date(ymd->year, 1, 1) : today;
  const returns::Figures year = returns::compute(funds, {jan1, today}, today);

  const std::string heading = " Returns: " + std::string(trim(title)) + " ";
  // Centred over the top border: the title "ABC" makes a heading of 14 characters, which starts
  // (76 - 14) / 2 = 31 columns from the left edge.
  s.show_text(top, left + (kWindowCols - static_cast<int>(heading.size())) / 2, heading);
  s.set_colour(kYellow, kBlue);
  show_column(s, top, left + kHistoryCol - 1, "All its history", all);
  show_column(s, top, left + kYearCol - 1, ymd ? std::to_string(ymd->year) + " to date" : "", year);
  s.reset_colour();

  // The chart: the value as bars, the money put in as a line over them.
  const std::vector<returns::Point> points =
      returns::history(funds, returns::chart_dates(all.start, all.end, kChartWidth), today);
  // The loops below index 7 rows of 72 cells without checking, so the chart's size has to agree
  // with the constants used here and for the dates above.
  const returns::Chart chart = returns::draw_chart(points, kChartRows);
  for (int r = 0; r < kChartRows; ++r) {
    for (int c = 0; c < kChartWidth; ++c) {
      const returns::ChartCell& cell =
          chart.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      switch (cell.ink) {
        case returns::Ink::kValue:
          s.set_colour(kGreen, kBlue);
          break;
        case returns::Ink::kLine:
          s.set_colour(kYellow, kBlue);
          break;
        case returns::Ink::kLineOnValue:
          // One cell has to show both the bar and the line, so the bar's green becomes the
          // background.
          s.set_colour(kYellow, kGreen);
          break;
        case returns::Ink::kLoss:
          s.set_colour(kLightRed, kBlue);
          break;
        case returns::Ink::kNone:
          s.set_colour(kWhite, kBlue);
          break;
      }
      s.show_text(top + kChartTop - 1 + r, left + kChartLeft - 1 + c, std::string(1, cell.glyph));
    }
  }
  s.reset_colour();
  // The axis: the first, middle and last dates.
  const int axis = top + kChartTop - 1 + kChartRows;
  const std::string first = formats::kDate.format_date(all.start);
  const std::string middle = formats::kDate.format_date(all.start + (all.end - all.start) / 2);
  const std::string last = formats::kDate.format_date(all.end);
  s.show_text(axis, left + kChartLeft - 1, first);
  // Each date is taken as 8 characters wide: the middle one starts 32 columns into the chart and
  // the last one 64, ending at the chart's right edge.
  s.show_text(axis, left + kChartLeft - 1 + (kChartWidth - 8) / 2, middle);
  s.show_text(axis, left + kChartLeft - 1 + kChartWidth - 8, last);
  // The scale label goes over the rule just above the chart, giving the amount that its top stands
  // for.
  s.show_text(top + kChartTop - 2, left + kChartLeft - 1,
              " top " + std::string(trim(kAmount.format(chart.top))) + " ");
  s.set_colour(kGreen, kBlue);
  s.show_text(axis + 1, left + 2, "\xDB");
  s.set_colour(kYellow, kBlue);
  s.show_text(axis + 1, left + 13, "\xDF");
  s.set_colour(kLightRed, kBlue);
  s.show_text(axis + 1, left + 31, "\xB0");
  s.reset_colour();
  s.show_text(axis + 1, left + 4, "value");
  s.show_text(axis + 1, left + 15, "money put in");
  s.show_text(axis + 1, left + 33, "value below it");
  for (;;) {
    const keys::Key k = s.wait_key();
    if (k == keys::kEsc || k == keys::kCtrlEsc || k == keys::kEnter) return;
  }
}

}  // namespace kestrel
