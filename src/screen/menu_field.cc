// Entry of a menu field: a highlight moved over the choices, Enter (or a letter, where
// the menu takes it so) choosing the one it stands on.
#include "screen/field_entry.h"
#include "screen/menu_moves.h"

namespace kestrel::screen {

using namespace keys;

namespace {

// The choices of a menu as painted in a window: each in the colour under its first cell
// when the menu was entered, highlighted or not.
class MenuPaint {
 public:
  MenuPaint(Canvas& canvas, const Window& w, const std::vector<MenuChoice>& choices)
      : canvas_(canvas), w_(w), choices_(choices) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const auto [r, c] = cell(static_cast<int>(i));
      normal_.push_back(Canvas::on_screen(r, c) ? canvas.at(r, c).attr : 0x07);
    }
  }
  [[nodiscard]] std::pair<int, int> cell(int i) const {
    const MenuChoice& m = choices_[static_cast<std::size_t>(i)];
    return {w_.top() + m.row - 1, w_.left() + m.col - 1};
  }
  void paint(int i, bool on) {
    const auto [r, c] = cell(i);
    const std::uint8_t a = normal_[static_cast<std::size_t>(i)];
    canvas_.put_text(r, c, choices_[static_cast<std::size_t>(i)].text, on ? highlight(a) : a);
  }

 private:
  Canvas& canvas_;
  const Window& w_;
  const std::vector<MenuChoice>& choices_;
  std::vector<std::uint8_t> normal_;
};

// The choice whose text equals the menu's variable, else the first.
int choice_of_variable(Window& w, const Item& item) {
  int cur = 0;
  if (Binding* b = w.bindings().value(item.name); b && b->get) {
    const std::string v(trim(b->get(1)));
    for (std::size_t i = 0; i < item.choices.size(); ++i) {
      if (trim(item.choices[i].text) == v) cur = static_cast<int>(i);
    }
  }
  return cur;
}

}  // namespace

int FieldEntry::highlighted_choice(Window& w, std::size_t index) {
  // The item the highlight was left on in this window; before the menu was ever entered,
  // the item whose text equals the variable, else the first.
  if (w.entry().menu_moved[index]) return w.entry().menu_choice[index];
  return choice_of_variable(w, w.def().items[index]);
}

FieldEntry::Move FieldEntry::enter_menu(Window& w, std::size_t index, Key* key) {
  const Item& item = w.def().items[index];
  const auto& ch = item.choices;
  if (ch.empty()) {
    *key = kNone;
    return Move::kForward;
  }
  int cur = choice_of_variable(w, item);
  MenuPaint menu(canvas_, w, ch);
  // Leaves the menu forwards with the highlight on choice i; `chosen`: i is the choice
  // made (armed keys leave without one).
  const auto leave = [&](int i, Key k, bool chosen) {
    menu.paint(i, false);
    w.entry().menu_choice[index] = i;
    w.entry().menu_moved[index] = true;
    w.entry().last_choice = chosen ? i + 1 : 0;
    if (Binding* b = w.bindings().value(item.name); chosen && b && b->set)
      b->set(1, ch[static_cast<std::size_t>(i)].text);
    *key = k;
    return Move::kForward;
  };
  const auto back = [&](Key k) {
    menu.paint(cur, false);
    *key = k;
    return Move::kBackward;
  };
  for (;;) {
    menu.paint(cur, true);
    const auto [r, c] = menu.cell(cur);
    canvas_.set_last_area({r, c, static_cast<int>(ch[static_cast<std::size_t>(cur)].text.size())});
    canvas_.hide_cursor();
    const Key k = input_.wait_key();
    if (k == kEnter) return leave(cur, k, true);
    if (armed(w, k)) return leave(cur, k, false);
    if (k == kEsc) return back(k);
    int next = menu_move(ch, cur, k);
    if (next == kNoMove) {
      next = is_character(k) ? menu_letter(ch, cur, static_cast<char>(k)) : -1;
      if (next < 0) {
        input_.beep();
      } else if (item.letter_chooses) {
        menu.paint(cur, false);
        return leave(next, k, true);
      }
    } else if (next < 0 && k == kUp) {
      return back(k);  // nothing above: the field before
    } else if (next < 0 && k == kDown) {
      return leave(cur, k, true);  // nothing below: chosen
    }
    if (next >= 0 && next != cur) {
      menu.paint(cur, false);
      cur = next;
    }
  }
}

}  // namespace kestrel::screen
