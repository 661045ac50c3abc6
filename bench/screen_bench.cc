// What a refresh costs: the bytes and time for moving a selection bar one line (two
// lines recoloured) against a full repaint.
#include <benchmark/benchmark.h>

#include "platform/terminal_output.h"

namespace {

using namespace kestrel;

CellBuffer list_screen() {
  CellBuffer cells{};
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      // The letter runs diagonally: row 1, column 2 gives 'D', and after 'Z' comes 'A', so
      // neighbouring cells never hold the same letter.
      cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
          Cell{static_cast<std::uint8_t>('A' + (r + c) % 26), 0x0A};
    }
  }
  return cells;
}

// Only attributes change, in columns 1 to 78; the letters and column 0 stay as they were.
void move_bar(CellBuffer& cells, int from, int to) {
  for (int c = 1; c < 79; ++c) {
    cells[static_cast<std::size_t>(from)][static_cast<std::size_t>(c)].attr = 0x0A;
    cells[static_cast<std::size_t>(to)][static_cast<std::size_t>(c)].attr = 0x20;
  }
}

// The first render comes before the loop, so drawing the whole screen is not timed.
void BM_BarMovesOneLine(benchmark::State& state) {
  platform::TerminalRenderer r;
  CellBuffer cells = list_screen();
  (void)r.render(cells, {});
  int line = 5;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // From 5 the row goes to 10, 15, 20 and back to 5, so the two rows always differ.
    move_bar(cells, line, line % 20 + 5);
    line = line % 20 + 5;
    const std::string out = r.render(cells, {});
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BarMovesOneLine);

void BM_FullRepaint(benchmark::State& state) {
  platform::TerminalRenderer r;
  CellBuffer cells = list_screen();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The cells never change here, so without this a later render would have no difference to
    // draw.
    r.invalidate();
    const std::string out = r.render(cells, {});
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  // The size of the last repaint, not a sum over the iterations.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullRepaint);

}  // namespace
