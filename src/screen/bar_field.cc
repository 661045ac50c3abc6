// Entry of a selection bar over a repeat group: the bar moves over the group's lines that
// hold entries, and the keys that act on a line complete the field with its number.
#include <functional>

#include "screen/field_entry.h"

namespace kestrel::screen {

using namespace keys;

namespace {

// The bar on the lines of a repeat group: which lines are blank, the line it stands on
// and the highlight there (the colours under it kept to be put back).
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
  [[nodiscard]] int line() const { return line_; }
  // Starts on `line` (the group's selected line; out of range: the first), or the first
  // line that is not blank after all; false when every line is blank.
  bool start(int line) {
    line_ = line >= 1 && line <= lines_ ? line : 1;
    if (blank(line_)) line_ = skip_blank(1, 1);
    if (line_ == 0) return false;
    show(true);
    return true;
  }
  // Moves by one line in a direction, over blank lines; false at the edge.
  bool move(int dir) {
    const int to = skip_blank(line_ + dir, dir);
    if (to == 0) return false;
    go(to);
    return true;
  }
  // Home and End: from line `to` towards the other end, the first line that is not blank
  // (the far end when all are).
  void jump(int to, int dir) {
    show(false);
    line_ = to;
    while (line_ != to + dir * (lines_ - 1) && blank(line_))
      line_ += dir;
    show(true);
  }
  // Takes the highlight off (puts back the colours kept when it was shown).
  void leave() { show(false); }
  // Puts the bar on a line without showing it.
  void place(int line) { line_ = line; }

 private:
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
  void go(int line) {
    show(false);
    line_ = line;
    show(true);
  }
  void show(bool on) {
    const auto [r, c] = w_.item_position(item_, line_);
    for (int i = 0; i < item_.width; ++i) {
      if (!Canvas::on_screen(r, c + i)) continue;
      std::uint8_t& a = canvas_.at(r, c + i).attr;
      const auto k = static_cast<std::size_t>(i);
      if (on) saved_[k] = a;
      a = on ? highlight(saved_[k]) : saved_[k];
    }
    canvas_.set_last_area({r, c, item_.width});
  }

  Canvas& canvas_;
  Window& w_;
  const Item& item_;
  int lines_;
  std::function<int()>* filled_;
  std::vector<std::uint8_t> saved_;
  int line_ = 1;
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
  if (!bar.start(index ? *index : 1)) {  // every line blank: completes at once, forwards
    *key = w.entry().last_key;
    w.entry().last_choice = 0;
    return Move::kForward;
  }
  const auto complete = [&](Key k, int choice) {
    bar.leave();
    if (index) *index = bar.line();
    w.entry().last_choice = choice;
    *key = k;
    return Move::kForward;
  };
  const auto back = [&](Key k) {
    bar.leave();
    *key = k;
    return Move::kBackward;
  };
  const bool one_column = group.across == 1;
  std::function<void(Key)>* seen = w.bindings().bar_keys(item.group);
  for (;;) {
    Key k = input_.wait_key();
    if (seen) (*seen)(k);
    if (one_column && k == kLeft) k = kShiftTab;
    if (one_column && k == kRight) k = kTab;
    const int cur = bar.line();
    if (armed(w, k)) return complete(k, 0);
    switch (k) {
      case kUp:
        if (cur == 1 || !bar.move(-1)) return complete(k, 0);
        break;
      case kDown:
        if (cur == n) return complete(k, 0);
        if (!bar.move(1)) {
          // Onto the blank lines to the end of the area, then the field completes.
          bar.leave();
          bar.place(n);
          return complete(k, 0);
        }
        break;
      case kTab:
        if (cur == n || !bar.move(1)) return complete(k, 0);
        break;
      case kShiftTab:
        if (cur == 1 || !bar.move(-1)) return back(k);
        break;
      case kHome:
        bar.jump(1, 1);
        break;
      case kEnd:
        bar.jump(n, -1);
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
