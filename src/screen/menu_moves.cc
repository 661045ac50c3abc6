/*
 * Turns a key into the index of the choice the highlight goes to, by position, by list order or by
 * first letter. Nothing is painted or remembered here. FieldEntry::enter_menu tries menu_move
 * first and calls menu_letter only on kNoMove, so that value must stay distinct from -1, on which
 * Up leaves the menu backwards.
 */
#include "screen/menu_moves.h"

#include <cstdlib>

#include "core/text.h"

namespace kestrel::screen {

namespace {

const MenuChoice& choice_at(const std::vector<MenuChoice>& choices, int i) {
  return choices[static_cast<std::size_t>(i)];
}

}  // namespace

int menu_neighbour(const std::vector<MenuChoice>& choices, int from, int dr, int dc) {
  const int n = static_cast<int>(choices.size());
  const MenuChoice& f = choice_at(choices, from);
  int best = -1;
  for (int i = 0; i < n; ++i) {
    const MenuChoice& m = choice_at(choices, i);
    // The distance must be above 0, which leaves out `from` itself. From column 10, choices on the
    // next row at columns 4 and 13 give the one at 13 (3 columns off against 6); an exact tie
    // keeps the one listed first.
    if (dr != 0 && (m.row - f.row) * dr > 0) {
      const MenuChoice* b = best < 0 ? nullptr : &choice_at(choices, best);
      const int rows = std::abs(m.row - f.row), cols = std::abs(m.col - f.col);
      if (!b || rows < std::abs(b->row - f.row) ||
          (rows == std::abs(b->row - f.row) && cols < std::abs(b->col - f.col)))
        best = i;
    }
    if (dc != 0 && m.row == f.row && (m.col - f.col) * dc > 0) {
      if (best < 0 || std::abs(m.col - f.col) < std::abs(choice_at(choices, best).col - f.col))
        best = i;
    }
  }
  // This scan includes `from`, so a choice alone on its row is its own neighbour.
  if (best < 0 && dc != 0) {  // wrap within the row
    for (int i = 0; i < n; ++i) {
      const MenuChoice& m = choice_at(choices, i);
      if (m.row != f.row) continue;
      if (best < 0 ||
          (dc > 0 ? m.col < choice_at(choices, best).col : m.col > choice_at(choices, best).col)) {
        best = i;
      }
    }
  }
  return best;
}

int menu_move(const std::vector<MenuChoice>& choices, int from, keys::Key key) {
  const int n = static_cast<int>(choices.size());
  switch (key) {
    case keys::kLeft:
      return menu_neighbour(choices, from, 0, -1);
    case keys::kRight:
      return menu_neighbour(choices, from, 0, 1);
    case keys::kUp:
      return menu_neighbour(choices, from, -1, 0);
    case keys::kDown:
      return menu_neighbour(choices, from, 1, 0);
    case keys::kTab:
      // The remainder needs n above 0; enter_menu returns early for an empty menu.
      return (from + 1) % n;
    case keys::kShiftTab:
      // Adding n avoids a negative remainder: from 0 of 3 gives 2 % 3 = 2.
      return (from + n - 1) % n;
    case keys::kHome:
      return 0;
    case keys::kEnd:
      return n - 1;
    default:
      return kNoMove;
  }
}

int menu_letter(const std::vector<MenuChoice>& choices, int from, char letter) {
  const int n = static_cast<int>(choices.size());
  const char want = to_upper(letter);
  // Starting one past `from` lets a repeated letter step through the choices that share it.
  for (int step = 1; step <= n; ++step) {
    const int i = (from + step) % n;
    const std::string_view t = trim_left(choice_at(choices, i).text);
    if (!t.empty() && to_upper(t.front()) == want) return i;
  }
  return -1;
}

}  // namespace kestrel::screen
