// Field entry of the fields that choose rather than take text: pause fields, menus and
// selection bars over repeat groups.
#include <algorithm>

#include "screen/screen_service.h"

namespace kestrel::screen {

using namespace keys;

ScreenService::Move ScreenService::enter_pause(Window& w, const Item& item, Key* key) {
  const auto [row, col] = item_position(w, item, 1);
  last_area_ = {row, col, static_cast<int>(item.text.size())};
  const Key k = wait_key();
  *key = k;
  return (k == kEsc || k == kUp) ? Move::kBackward : Move::kForward;
}

int ScreenService::highlighted_choice(Window& w, std::size_t index) {
  // The item the highlight was left on in this window; before the menu was ever entered,
  // the item whose text equals the variable, else the first.
  if (w.menu_moved_[index]) return w.menu_choice_[index];
  const Item& item = w.def().items[index];
  int cur = 0;
  if (Binding* b = binding(w, item); b && b->get) {
    const std::string v(trim(b->get(1)));
    // The loop runs on after a match, so of several items with equal trimmed text the last one
    // counts.
    for (std::size_t i = 0; i < item.choices.size(); ++i) {
      if (trim(item.choices[i].text) == v) cur = static_cast<int>(i);
    }
  }
  return cur;
}

ScreenService::Move ScreenService::enter_menu(Window& w, std::size_t index, Key* key) {
  const Item& item = w.def().items[index];
  const auto& ch = item.choices;
  const int n = static_cast<int>(ch.size());
  // A menu without items completes forwards without reading a key; the code below relies on at
  // least one item, for the modulo by n as well as for ch[cur].
  if (n == 0) {
    *key = kNone;
    return Move::kForward;
  }
  // At first the item whose text equals the variable, else the first.
  int cur = 0;
  if (Binding* b = binding(w, item); b && b->get) {
    const std::string v(trim(b->get(1)));
    for (int i = 0; i < n; ++i) {
      if (trim(ch[static_cast<std::size_t>(i)].text) == v) cur = i;
    }
  }
  const auto cell_of = [&](int i) {
    const MenuChoice& m = ch[static_cast<std::size_t>(i)];
    return std::make_pair(w.top_ + m.row - 1, w.left_ + m.col - 1);
  };
  // The colours are read before anything is highlighted, one per item from its first cell, because
  // paint needs them to take the highlight off again. An item starting off the screen gets 0x07 as
  // a stand-by.
  std::vector<std::uint8_t> normal(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto [r, c] = cell_of(i);
    normal[static_cast<std::size_t>(i)] = on_screen(r, c) ? at(r, c).attr : 0x07;
  }
  const auto paint = [&](int i, bool on) {
    const auto [r, c] = cell_of(i);
    const MenuChoice& m = ch[static_cast<std::size_t>(i)];
    const std::uint8_t a = normal[static_cast<std::size_t>(i)];
    put_text(r, c, m.text, on ? highlight(a) : a);
  };
  // The item nearest in a direction: on the same row for left/right; for up/down on the
  // nearest row above or below, the nearest column there (the items of a list may stand
  // in columns of their own, centred).
  const auto neighbour = [&](int from, int dr, int dc) {
    const MenuChoice& f = ch[static_cast<std::size_t>(from)];
    int best = -1;
    for (int i = 0; i < n; ++i) {
      const MenuChoice& m = ch[static_cast<std::size_t>(i)];
      // The product is positive only for items strictly on the side asked for. The row distance
      // decides and the column only breaks ties: going down from row 3, column 10, an item at row
      // 4, column 40 beats one at row 5, column 10.
      if (dr != 0 && (m.row - f.row) * dr > 0) {
        const MenuChoice* b = best < 0 ? nullptr : &ch[static_cast<std::size_t>(best)];
        const int rows = std::abs(m.row - f.row), cols = std::abs(m.col - f.col);
        if (!b || rows < std::abs(b->row - f.row) ||
            (rows == std::abs(b->row - f.row) && cols < std::abs(b->col - f.col)))
          best = i;
      }
      if (dc != 0 && m.row == f.row && (m.col - f.col) * dc > 0) {
        if (best < 0 ||
            std::abs(m.col - f.col) < std::abs(ch[static_cast<std::size_t>(best)].col - f.col))
          best = i;
      }
    }
    // Going right past the end takes the leftmost item of the row, going left the rightmost; an
    // item alone in its row finds itself. Up and down do not wrap: their -1 tells the key loop to
    // leave the menu.
    if (best < 0 && dc != 0) {  // wrap within the row
      for (int i = 0; i < n; ++i) {
        const MenuChoice& m = ch[static_cast<std::size_t>(i)];
        if (m.row != f.row) continue;
        if (best < 0 || (dc > 0 ? m.col < ch[static_cast<std::size_t>(best)].col
                                : m.col > ch[static_cast<std::size_t>(best)].col)) {
          best = i;
        }
      }
    }
    return best;
  };
  // Completes the menu on item i: remembers the highlight for the window, reports the item counted
  // from 1 and writes its text, untrimmed, to the variable. It takes the highlight off item i
  // alone.
  const auto choose = [&](int i, Key k) {
    paint(i, false);
    w.menu_choice_[index] = i;
    w.menu_moved_[index] = true;
    w.last_choice_ = i + 1;
    if (Binding* b = binding(w, item); b && b->set) b->set(1, ch[static_cast<std::size_t>(i)].text);
    *key = k;
    return Move::kForward;
  };
  for (;;) {
    paint(cur, true);
    const auto [r, c] = cell_of(cur);
    last_area_ = {r, c, static_cast<int>(ch[static_cast<std::size_t>(cur)].text.size())};
    hide_cursor();
    const Key k = wait_key();
    int next = cur;
    if (k == kEnter) return choose(cur, k);
    // An armed key leaves the menu without a choice: the highlight is remembered, but the choice
    // is 0 and the variable keeps its value. Enter is tested before this, so it chooses even when
    // armed.
    if (armed(w, k)) {
      paint(cur, false);
      w.menu_choice_[index] = cur;
      w.menu_moved_[index] = true;
      w.last_choice_ = 0;
      *key = k;
      return Move::kForward;
    }
    // Esc goes back without touching the remembered highlight, the last choice or the variable.
    if (k == kEsc) {
      paint(cur, false);
      *key = k;
      return Move::kBackward;
    }
    switch (k) {
      case kLeft:
        next = neighbour(cur, 0, -1);
        break;
      case kRight:
        next = neighbour(cur, 0, 1);
        break;
      case kUp:
        next = neighbour(cur, -1, 0);
        if (next < 0) {
          paint(cur, false);
          *key = k;
          return Move::kBackward;
        }
        break;
      case kDown:
        next = neighbour(cur, 1, 0);
        // Down with no item below chooses the current one, as Enter does, but reports Down as the
        // key.
        if (next < 0) return choose(cur, k);
        break;
      case kTab:
        next = (cur + 1) % n;
        // Tab and Shift-Tab follow the order of the definition rather than the places on the
        // screen, and wrap at both ends; adding n before subtracting 1 keeps the remainder from
        // going negative.
        break;
      case kShiftTab:
        next = (cur + n - 1) % n;
        break;
      case kHome:
        next = 0;
        break;
      case kEnd:
        next = n - 1;
        break;
      default:
        if (is_character(k)) {
          const char want = to_upper(static_cast<char>(k));
          next = -1;
          // The search starts after the current item and reaches that item last, so that pressing
          // a letter again steps through the items sharing it. With n = 3 and cur = 1 the order is
          // 2, 0, 1.
          for (int step = 1; step <= n; ++step) {
            const int i = (cur + step) % n;
            const std::string_view t = trim_left(ch[static_cast<std::size_t>(i)].text);
            if (!t.empty() && to_upper(t.front()) == want) {
              next = i;
              break;
            }
          }
          if (next < 0) {
            beep();
            next = cur;
          } else if (item.letter_chooses) {
            // The highlight is still on cur, and choose clears only the item it is given.
            paint(cur, false);
            return choose(next, k);
          }
        } else {
          beep();
        }
    }
    if (next >= 0 && next != cur) {
      paint(cur, false);
      cur = next;
    }
  }
}

ScreenService::Move ScreenService::enter_bar(Window& w, const Item& item, Key* key) {
  const Item& group = group_of(w, item);
  const int n = group.down * group.across;
  const auto idx_it = w.indexes_.find(group.name);
  int* index = idx_it == w.indexes_.end() ? nullptr : idx_it->second;
  const auto filled_it = w.filled_.find(group.name);
  const std::function<int()>* filled = filled_it == w.filled_.end() ? nullptr : &filled_it->second;
  // Tells whether instance k (from 1) is to be passed over. A bound count is asked again at each
  // test, so it may change while the bar is up. Without one the cells on the screen decide, which
  // means the group must have been painted before the bar is entered; cells off the screen count
  // as blank.
  const auto blank = [&](int k) {
    if (filled) return k > (*filled)();
    const auto [r, c] = item_position(w, item, k);
    for (int i = 0; i < item.width; ++i) {
      if (on_screen(r, c + i) && at(r, c + i).ch != ' ') return false;
    }
    return true;
  };
  int cur = index && *index >= 1 && *index <= n ? *index : 1;
  if (blank(cur)) {
    int first = 1;
    while (first <= n && blank(first))
      ++first;
    // No key is read here, so the previous one is passed on, and the bound index keeps its value.
    if (first > n) {  // every line blank: completes at once, moving forwards
      *key = w.last_key_;
      w.last_choice_ = 0;
      return Move::kForward;
    }
    cur = first;
  }
  // Holds the colours of one line only, so showing and hiding must alternate, and cur may change
  // only while the bar is hidden. Showing twice would save the highlight as the normal colour.
  std::vector<std::uint8_t> saved(static_cast<std::size_t>(item.width));
  const auto show_bar = [&](bool on) {
    const auto [r, c] = item_position(w, item, cur);
    for (int i = 0; i < item.width; ++i) {
      if (!on_screen(r, c + i)) continue;
      if (on) {
        saved[static_cast<std::size_t>(i)] = at(r, c + i).attr;
        at(r, c + i).attr = highlight(saved[static_cast<std::size_t>(i)]);
      } else {
        at(r, c + i).attr = saved[static_cast<std::size_t>(i)];
      }
    }
    last_area_ = {r, c, item.width};
  };
  // Completes the bar forwards. A choice of 0 says that the key moved on without picking a line;
  // the bound index takes the bar's line in either case.
  const auto complete = [&](Key k, int choice) {
    show_bar(false);
    if (index) *index = cur;
    w.last_choice_ = choice;
    *key = k;
    return Move::kForward;
  };
  // Moves by one line in a direction, over blank lines; false at the edge.
  const auto move = [&](int dir) {
    int k = cur + dir;
    while (k >= 1 && k <= n && blank(k))
      k += dir;
    // At the edge the bar stays shown on its old line, for the caller to hide.
    if (k < 1 || k > n) return false;
    show_bar(false);
    cur = k;
    show_bar(true);
    return true;
  };
  const bool one_column = group.across == 1;
  show_bar(true);
  const auto seen = w.bar_keys_.find(item.group);
  for (;;) {
    Key k = wait_key();
    // The callback runs before Left and Right are translated, so it sees the key as pressed.
    if (seen != w.bar_keys_.end()) seen->second(k);
    if (one_column && k == kLeft) k = kShiftTab;
    if (one_column && k == kRight) k = kTab;
    if (armed(w, k)) return complete(k, 0);
    switch (k) {
      case kUp:
        // Up from the top line completes forwards with choice 0, unlike Shift-Tab, which goes
        // backwards to an earlier field.
        if (cur == 1) return complete(k, 0);
        if (!move(-1)) return complete(k, 0);
        break;
      case kDown:
        if (cur == n) return complete(k, 0);
        if (!move(1)) {
          // Onto the blank lines to the end of the area, then the field completes.
          show_bar(false);
          cur = n;
          return complete(k, 0);
        }
        break;
      case kTab:
        if (cur == n || !move(1)) return complete(k, 0);
        break;
      case kShiftTab:
        if (cur == 1 || !move(-1)) {
          // Going backwards skips complete, so neither the bound index nor the last choice
          // changes.
          show_bar(false);
          *key = k;
          return Move::kBackward;
        }
        break;
      case kHome:
        show_bar(false);
        cur = 1;
        while (cur < n && blank(cur))
          ++cur;
        show_bar(true);
        break;
      case kEnd:
        show_bar(false);
        cur = n;
        while (cur > 1 && blank(cur))
          --cur;
        show_bar(true);
        break;
      case kEsc:
        show_bar(false);
        *key = k;
        return Move::kBackward;
      case kEnter:
      case kBackspace:
      case kPgUp:
      case kPgDn:
      case kIns:
      case kDel:
      case kCtrlPgUp:
      case kCtrlPgDn:
        // These keys complete with the line's number as the choice; the caller tells from the key
        // what is to be done with that line.
        return complete(k, cur);
      default:
        // A typed character completes the bar too, which lets a browse use it to search the list.
        if (is_character(k)) return complete(k, cur);
        beep();
    }
  }
}

}  // namespace kestrel::screen
