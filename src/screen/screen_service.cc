#include "screen/screen_service.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/cp437.h"

namespace kestrel::screen {

ScreenService::ScreenService(Display& display, Keyboard& keyboard, Clock& clock, FileSource& files)
    : display_(display), keyboard_(keyboard), clock_(clock), files_(files) {}

void ScreenService::refresh() {
  display_.present(cells_, cursor_);
}

Window& ScreenService::win() {
  return *windows_.back();
}
const Window& ScreenService::win() const {
  return *windows_.back();
}

// ---- windows ---------------------------------------------------------------------------

const Item& ScreenService::group_of(const Window& w, const Item& item) const {
  const auto& items = w.def().items;
  const auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) {
    return i.kind == ItemKind::kRepeat && i.name == item.group;
  });
  if (it == items.end()) throw std::logic_error("no repeat group " + std::string(item.group));
  return *it;
}

int ScreenService::instances(const Window& w, const Item& item) const {
  if (item.group.empty()) return 1;
  const Item& g = group_of(w, item);
  return g.down * g.across;
}

std::pair<int, int> ScreenService::item_position(const Window& w, const Item& item,
                                                 int instance) const {
  int row = item.row, col = item.col;
  if (!item.group.empty()) {
    const Item& g = group_of(w, item);
    if (item.kind == ItemKind::kBar) row = g.row;
    row += g.row_step * ((instance - 1) % g.down);
    col += g.col_step * ((instance - 1) / g.down);
  }
  return {w.top_ + row - 1, w.left_ + col - 1};
}

Window& ScreenService::open_screen(const ScreenDef& def) {
  auto w = std::make_unique<Window>();
  w->def_ = &def;
  // Place the window: fixed, or next to the area worked on last.
  if (def.position) {
    w->top_ = def.position->first;
    w->left_ = def.position->second;
  } else {
    const int r = last_area_.row, c = last_area_.col, width = last_area_.width;
    const int h = def.rows, l = def.cols;
    w->top_ = kRows - r >= h ? r + 1 : (r - 1 >= h ? r - h : (kRows - h) / 2 + 1);
    w->left_ = kCols + 1 - c - width >= l ? c + width : (c >= l ? c - l + 1 : (kCols - l) / 2 + 1);
  }
  const int top = w->top_, left = w->left_;
  // 1. Save what the window covers.
  for (int r = 0; r < def.rows; ++r) {
    for (int c = 0; c < def.cols; ++c) {
      w->saved_.push_back(on_screen(top + r, left + c) ? at(top + r, left + c) : Cell{});
    }
  }
  // 2. A copy of the whole screen for see-through panels.
  const bool needs_copy = std::any_of(def.items.begin(), def.items.end(), [](const Item& i) {
    return i.see_through || i.kind == ItemKind::kShadow;
  });
  const CellBuffer before = needs_copy ? cells_ : CellBuffer{};
  // 3. The window colour.
  if (!def.panels_paint) {
    for (int r = top; r < top + def.rows; ++r) {
      for (int c = left; c < left + def.cols; ++c) {
        if (on_screen(r, c)) at(r, c) = Cell{' ', def.colour};
      }
    }
  }
  // 4. Panels and shadows in order.
  const auto paint = [&](int row, int col, int height, int width, bool see, std::uint8_t colour) {
    for (int r = top + row - 1; r < top + row - 1 + height; ++r) {
      for (int c = left + col - 1; c < left + col - 1 + width; ++c) {
        if (!on_screen(r, c)) continue;
        at(r, c) = see ? before[index(r)][index(c)] : Cell{' ', colour};
      }
    }
  };
  for (const Item& i : def.items) {
    if (i.kind == ItemKind::kPanel) paint(i.row, i.col, i.height, i.width, i.see_through, i.colour);
    if (i.kind == ItemKind::kShadow) {
      paint(1, def.cols - i.width + 1, 1, i.width, true, 0);
      paint(2, def.cols - i.width + 1, def.rows - 1, i.width, false, i.colour);
      paint(def.rows, 1, 1, 2, true, 0);
      paint(def.rows, 3, 1, def.cols - 2, false, i.colour);
    }
  }
  // 5. Every text and field takes the colour under its first cell.
  w->item_colour_.resize(def.items.size(), def.colour);
  w->menu_choice_.assign(def.items.size(), 0);
  w->menu_moved_.assign(def.items.size(), false);
  for (std::size_t k = 0; k < def.items.size(); ++k) {
    const Item& i = def.items[k];
    const auto [r, c] = item_position(*w, i, 1);
    if (on_screen(r, c)) w->item_colour_[k] = at(r, c).attr;
  }
  // 6. Texts, then fields drawn blank.
  for (std::size_t k = 0; k < def.items.size(); ++k) {
    const Item& i = def.items[k];
    const auto [r, c] = item_position(*w, i, 1);
    switch (i.kind) {
      case ItemKind::kText:
        put_text(r, c, i.text, w->item_colour_[k]);
        break;
      case ItemKind::kFrame:
        paint_frame(i, r, c);
        break;
      case ItemKind::kDisplay:
      case ItemKind::kEntry:
        for (int n = 1; n <= instances(*w, i); ++n) {
          const auto [ir, ic] = item_position(*w, i, n);
          const std::uint8_t colour = on_screen(ir, ic) ? at(ir, ic).attr : w->item_colour_[k];
          put_text(ir, ic, std::string(static_cast<std::size_t>(i.format.field_width()), ' '),
                   colour);
        }
        break;
      case ItemKind::kMenu:
        for (const MenuChoice& m : i.choices) {
          const int mr = top + m.row - 1, mc = left + m.col - 1;
          put_text(mr, mc, m.text, on_screen(mr, mc) ? at(mr, mc).attr : w->item_colour_[k]);
        }
        break;
      case ItemKind::kPause:
        put_text(r, c, i.text, w->item_colour_[k]);
        break;
      default:
        break;
    }
    if (i.kind == ItemKind::kEntry || i.kind == ItemKind::kControl || i.kind == ItemKind::kMenu ||
        i.kind == ItemKind::kPause || i.kind == ItemKind::kBar) {
      w->fields_.push_back({k, w->item_colour_[k]});
    }
  }
  w->entered_.assign(w->fields_.size() + 1, false);
  // 7. Its help topic becomes current; the key read last is forgotten.
  w->help_ = std::string(def.help);
  help_topic_ = w->help_;
  windows_.push_back(std::move(w));
  return *windows_.back();
}

namespace {

// The code page 437 characters of a frame.
struct FrameChars {
  char top_left, top_right, bottom_left, bottom_right, across, down;
};
FrameChars frame_chars(Line top_line, Line side_line) {
  const bool h2 = top_line == Line::kDouble, v2 = side_line == Line::kDouble;
  if (h2 && v2) return {'\xC9', '\xBB', '\xC8', '\xBC', '\xCD', '\xBA'};
  if (!h2 && v2) return {'\xD6', '\xB7', '\xD3', '\xBD', '\xC4', '\xBA'};
  if (h2) return {'\xD5', '\xB8', '\xD4', '\xBE', '\xCD', '\xB3'};
  return {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3'};
}
// The ends of a rule where it meets the sides, and its line.
std::array<char, 3> rule_chars(Line rule, Line side_line) {
  const bool h2 = rule == Line::kDouble, v2 = side_line == Line::kDouble;
  if (h2 && v2) return {'\xCC', '\xB9', '\xCD'};
  if (!h2 && v2) return {'\xC7', '\xB6', '\xC4'};
  if (h2) return {'\xC6', '\xB5', '\xCD'};
  return {'\xC3', '\xB4', '\xC4'};
}

}  // namespace

// A frame's lines: each line across in the colour under its first cell, each side
// character in the colour under it, as texts take theirs.
void ScreenService::paint_frame(const Item& item, int row, int col) {
  const FrameChars f = frame_chars(item.top_line, item.side_line);
  const auto inner = static_cast<std::size_t>(std::max(item.width - 2, 0));
  const auto across = [&](int r, char l, char fill, char right) {
    const std::string line = std::string(1, l) + std::string(inner, fill) + right;
    put_text(r, col, line, on_screen(r, col) ? std::optional(at(r, col).attr) : std::nullopt);
  };
  const auto side = [&](int r, int c, char ch) {
    if (on_screen(r, c)) put_text(r, c, std::string_view(&ch, 1), at(r, c).attr);
  };
  const int bottom = row + item.height - 1, right = col + item.width - 1;
  across(row, f.top_left, f.across, f.top_right);
  for (int r = row + 1; r < bottom; ++r) {
    side(r, col, f.down);
    side(r, right, f.down);
  }
  across(bottom, f.bottom_left, f.across, f.bottom_right);
  for (const Rule& rule : item.rules) {
    const auto ends = rule_chars(rule.line, item.side_line);
    across(row + rule.row - item.row, ends[0], ends[2], ends[1]);
  }
}

void ScreenService::close_screen() {
  if (windows_.empty()) return;
  const Window& w = *windows_.back();
  std::size_t k = 0;
  for (int r = 0; r < w.def().rows; ++r) {
    for (int c = 0; c < w.def().cols; ++c, ++k) {
      if (on_screen(w.top_ + r, w.left_ + c)) at(w.top_ + r, w.left_ + c) = w.saved_[k];
    }
  }
  windows_.pop_back();
  help_topic_ = windows_.empty() ? std::string() : windows_.back()->help_;
}

void ScreenService::bind(std::string_view name, Binding binding) {
  win().bindings_.insert_or_assign(std::string(name), std::move(binding));
}

void ScreenService::bind_index(std::string_view name, int& index) {
  win().indexes_.insert_or_assign(std::string(name), &index);
}

void ScreenService::bind_filled(std::string_view name, std::function<int()> count) {
  win().filled_.insert_or_assign(std::string(name), std::move(count));
}

void ScreenService::bind_bar_keys(std::string_view name, std::function<void(Key)> seen) {
  win().bar_keys_.insert_or_assign(std::string(name), std::move(seen));
}

Binding* ScreenService::binding(Window& w, const Item& item) {
  const auto it = w.bindings_.find(item.name);
  return it == w.bindings_.end() ? nullptr : &it->second;
}

std::string ScreenService::field_text(Window& w, const Item& item, int instance) {
  Binding* b = binding(w, item);
  const auto width = static_cast<std::size_t>(item.format.field_width());
  return clip_pad(b && b->get ? b->get(instance) : std::string(), width);
}

void ScreenService::show_item(Window& w, std::size_t index, int instance,
                              std::optional<std::uint8_t> colour) {
  const Item& item = w.def().items[index];
  const auto [r, c] = item_position(w, item, instance);
  put_text(r, c, field_text(w, item, instance), colour);
  last_area_ = {r, c, item.format.field_width()};
}

// ---- display operations ------------------------------------------------------------------

void ScreenService::put_text(int row, int col, std::string_view text,
                             std::optional<std::uint8_t> colour) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = col + static_cast<int>(i);
    if (!on_screen(row, c)) continue;
    Cell& cell = at(row, c);
    cell.ch = static_cast<std::uint8_t>(text[i]);
    if (colour) cell.attr = *colour;
  }
}

void ScreenService::show_fields(int first, int last) {
  if (windows_.empty()) return;
  Window& w = win();
  const auto& items = w.def().items;
  if (first == 0 && last == 0) {
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (items[k].kind != ItemKind::kDisplay && items[k].kind != ItemKind::kEntry) continue;
      for (int n = 1; n <= instances(w, items[k]); ++n) {
        const auto [r, c] = item_position(w, items[k], n);
        show_item(w, k, n, on_screen(r, c) ? std::optional(at(r, c).attr) : std::nullopt);
      }
    }
    return;
  }
  if (last == 0) last = first;
  for (int f = first; f <= last && f <= static_cast<int>(w.fields_.size()); ++f) {
    const Window::Field& field = w.fields_[static_cast<std::size_t>(f - 1)];
    if (items[field.item].kind == ItemKind::kEntry) show_item(w, field.item, 1, field.normal);
  }
}

int ScreenService::field_row(int field) const {
  const Window& w = win();
  return item_position(w, w.def().items[w.fields_.at(static_cast<std::size_t>(field - 1)).item], 1)
      .first;
}

int ScreenService::field_col(int field) const {
  const Window& w = win();
  return item_position(w, w.def().items[w.fields_.at(static_cast<std::size_t>(field - 1)).item], 1)
      .second;
}

int ScreenService::field_rows(int field) const {
  const Window& w = win();
  const Item& item = w.def().items[w.fields_.at(static_cast<std::size_t>(field - 1)).item];
  return item.kind == ItemKind::kBar ? 1 : item.height;
}

void ScreenService::blank_area(int row, int col, int rows, int cols) {
  if (row < 1) row = 1;
  if (col < 1) col = 1;
  if (rows <= 0) rows = kRows - row + 1;
  if (cols <= 0) cols = kCols - col + 1;
  for (int r = row; r < row + rows; ++r) {
    for (int c = col; c < col + cols; ++c) {
      if (!on_screen(r, c)) continue;
      at(r, c).ch = ' ';
      if (colour_) at(r, c).attr = *colour_;
    }
  }
  last_area_ = {row, col, cols};
}

void ScreenService::scroll_area(int row, int col, int rows, int cols, int n) {
  if (n == 0 || n < -kRows || n > kRows) n = 1;
  const int step = n > 0 ? n : -n;
  const auto move_row = [&](int to, int from) {
    for (int c = col; c < col + cols; ++c) {
      if (on_screen(to, c) && on_screen(from, c)) at(to, c) = at(from, c);
    }
  };
  const auto free_row = [&](int r) {
    for (int c = col; c < col + cols; ++c) {
      if (!on_screen(r, c)) continue;
      at(r, c).ch = ' ';
      if (colour_) at(r, c).attr = *colour_;
    }
  };
  if (n > 0) {
    for (int r = row; r < row + rows; ++r) {
      if (r + step < row + rows) {
        move_row(r, r + step);
      } else {
        free_row(r);
      }
    }
  } else {
    for (int r = row + rows - 1; r >= row; --r) {
      if (r - step >= row) {
        move_row(r, r - step);
      } else {
        free_row(r);
      }
    }
  }
  last_area_ = {row, col, cols};
}

void ScreenService::set_cursor(int row, int col) {
  cursor_ = {true, row, col};
}
void ScreenService::hide_cursor() {
  cursor_.visible = false;
}

void ScreenService::set_colour(int foreground, int background) {
  colour_ = attr(foreground & 0x0F, background, foreground >= 16);
}
void ScreenService::reset_colour() {
  colour_.reset();
}

void ScreenService::show_text(int row, int col, std::string_view text) {
  put_text(row, col, text, colour_);
  last_area_ = {row, col, static_cast<int>(text.size())};
}

void ScreenService::recolour_area(int row, int col, int rows, int cols) {
  if (!colour_) return;
  for (int r = row; r < row + rows; ++r) {
    for (int c = col; c < col + cols; ++c) {
      if (on_screen(r, c)) at(r, c).attr = *colour_;
    }
  }
}

std::pair<int, int> ScreenService::cell_colours(int row, int col) const {
  if (!on_screen(row, col)) return {0, 0};
  const std::uint8_t a = at(row, col).attr;
  return {(a & 0x0F) + ((a & 0x80) ? 16 : 0), (a >> 4) & 0x07};
}

void ScreenService::set_help_file(std::string path) {
  help_file_ = std::move(path);
}

void ScreenService::set_help_topic(std::string_view topic) {
  help_topic_ = std::string(topic);
  if (!windows_.empty()) win().help_ = help_topic_;
}

std::optional<Key> ScreenService::key_waiting() {
  return keyboard_.peek();
}

void ScreenService::check_break() {
  // Only a Ctrl-Break is taken; other keys stay for the field entry that follows.
  const std::optional<Key> k = keyboard_.peek();
  if (!k || *k != keys::kCtrlBreak || in_stop_box_) return;
  (void)keyboard_.read(std::chrono::milliseconds(0));
  stop_box("Ctrl-Break");
  refresh();  // the box is gone while the wait goes on
}

void ScreenService::beep() {
  display_.beep();
}

void ScreenService::set_idle(std::function<void()> idle, int interval) {
  idle_ = std::move(idle);
  idle_interval_ = interval > 0 ? interval : 18;
}

Key ScreenService::wait_key_over_message() {
  struct Held {
    bool& held;
    bool before = held;
    ~Held() { held = before; }
  } hold{idle_held_};
  idle_held_ = true;
  return wait_key();
}

Key ScreenService::wait_key() {
  for (;;) {
    std::int64_t next_idle = clock_.ticks() + idle_interval_;
    std::optional<Key> key;
    while (!key) {
      refresh();
      const std::int64_t now = clock_.ticks();
      if (idle_ && !idle_held_ && now >= next_idle) {
        idle_();
        next_idle = clock_.ticks() + idle_interval_;
        continue;
      }
      const auto wait = idle_ && !idle_held_
                            ? std::chrono::milliseconds((next_idle - now) * 10000 / 182 + 1)
                            : std::chrono::milliseconds(1000);
      key = keyboard_.read(wait);
    }
    if (*key == keys::kCtrlBreak && !in_stop_box_) {
      stop_box("Ctrl-Break");
      continue;
    }
    if ((*key == keys::kF1 || *key == keys::kShiftF1) && !help_topic_.empty()) {
      show_help();
      continue;
    }
    if (!windows_.empty()) win().last_key_ = *key;
    return *key;
  }
}

}  // namespace kestrel::screen
