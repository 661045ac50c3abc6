// Entry of a selection bar over a repeat group: the bar moves over the group's lines that
// hold entries, and the keys that act on a line complete the field with its number.
#include <functional>

#include "screen/field_entry.h"

namespace kestrel::screen {

using namespace keys;

namespace {

// The bar on the lines of a repeat group: which lines are blank, and the highlight on the
// current one (the colours under it kept to be put back).
class Bar {
 public:
  Bar(Canvas& canvas, Window& w, const Item& item)
      : canvas_(canvas),
        w_(w),
        item_(item),
        lines_(w.instances(item)),
        filled_(w.bindings().filled(w.group_of(item).name)),
        saved_(static_cast<std::size_t>(item.width)) {}

  [[nodiscard]] int lines() const { return lines_; }
  // A line that holds no entry: past the filled count where one is bound, else shown
  // blank.
  [[nodiscard]] bool blank(int line) const {
    if (filled_) return line > (*filled_)();
    const auto [r, c] = w_.item_position(item_, line);
    for (int i = 0; i < item_.width; ++i) {
      if (Canvas::on_screen(r, c + i) && canvas_.at(r, c + i).ch != ' ') return false;
    }
    return true;
  }
  // The first line that is not blank from `line` in direction dir; 0 when none is.
  [[nodiscard]] int skip_blank(int line, int dir) const {
    while (line >= 1 && line <= lines_ && blank(line))
      line += dir;
    return line >= 1 && line <= lines_ ? line : 0;
  }
  void show(int line, bool on) {
    const auto [r, c] = w_.item_position(item_, line);
    for (int i = 0; i < item_.width; ++i) {
      if (!Canvas::on_screen(r, c + i)) continue;
      std::uint8_t& a = canvas_.at(r, c + i).attr;
      const auto k = static_cast<std::size_t>(i);
      if (on) saved_[k] = a;
      a = on ? highlight(saved_[k]) : saved_[k];
    }
    canvas_.set_last_area({r, c, item_.width});
  }

 private:
  Canvas& canvas_;
  Window& w_;
  const Item& item_;
  int lines_;
  std::function<int()>* filled_;
  std::vector<std::uint8_t> saved_;
};

// The keys that complete a selection bar with the line it stands on.
bool acts_on_line(Key k) {
  switch (k) {
    case kEnter:
    case kBackspace:
    case kPgUp:
    case kPgDn:
    case kIns:
    case kDel:
    case kCtrlPgUp:
    case kCtrlPgDn:
      return true;
    default:
      return is_character(k);
  }
}

}  // namespace

FieldEntry::Move FieldEntry::enter_bar(Window& w, const Item& item, Key* key) {
  const Item& group = w.group_of(item);
  int* index = w.bindings().index(group.name);
  Bar bar(canvas_, w, item);
  const int n = bar.lines();
  int cur = index && *index >= 1 && *index <= n ? *index : 1;
  if (bar.blank(cur)) {
    cur = bar.skip_blank(1, 1);
    if (cur == 0) {  // every line blank: completes at once, moving forwards
      *key = w.entry().last_key;
      w.entry().last_choice = 0;
      return Move::kForward;
    }
  }
  const auto complete = [&](Key k, int choice) {
    bar.show(cur, false);
    if (index) *index = cur;
    w.entry().last_choice = choice;
    *key = k;
    return Move::kForward;
  };
  const auto back = [&](Key k) {
    bar.show(cur, false);
    *key = k;
    return Move::kBackward;
  };
  // Moves by one line in a direction, over blank lines; false at the edge.
  const auto move = [&](int dir) {
    const int to = bar.skip_blank(cur + dir, dir);
    if (to == 0) return false;
    bar.show(cur, false);
    cur = to;
    bar.show(cur, true);
    return true;
  };
  // Home and End: the first or last line that is not blank.
  const auto jump = [&](int to, int dir) {
    bar.show(cur, false);
    cur = to;
    while (cur != to + dir * (n - 1) && bar.blank(cur))
      cur += dir;
    bar.show(cur, true);
  };
  const bool one_column = group.across == 1;
  bar.show(cur, true);
  std::function<void(Key)>* seen = w.bindings().bar_keys(item.group);
  for (;;) {
    Key k = input_.wait_key();
    if (seen) (*seen)(k);
    if (one_column && k == kLeft) k = kShiftTab;
    if (one_column && k == kRight) k = kTab;
    if (armed(w, k)) return complete(k, 0);
    switch (k) {
      case kUp:
        if (cur == 1 || !move(-1)) return complete(k, 0);
        break;
      case kDown:
        if (cur == n) return complete(k, 0);
        if (!move(1)) {
          // Onto the blank lines to the end of the area, then the field completes.
          bar.show(cur, false);
          cur = n;
          return complete(k, 0);
        }
        break;
      case kTab:
        if (cur == n || !move(1)) return complete(k, 0);
        break;
      case kShiftTab:
        if (cur == 1 || !move(-1)) return back(k);
        break;
      case kHome:
        jump(1, 1);
        break;
      case kEnd:
        jump(n, -1);
        break;
      case kEsc:
        return back(k);
      default:
        if (acts_on_line(k)) return complete(k, cur);
        input_.beep();
    }
  }
}

}  // namespace kestrel::screen
