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

// ---- the stop and halt boxes -------------------------------------------------------------

namespace {

constexpr std::uint8_t kBoxColour = attr(kWhite, kRed);

// A double frame with a title centred in its top line.
void draw_frame(ScreenService& s, int top, int left, int rows, int cols, std::string_view title) {
  s.set_colour(kWhite, kRed);
  std::string line(static_cast<std::size_t>(cols), '\xCD');
  line.front() = '\xC9';
  line.back() = '\xBB';
  s.show_text(top, left, line);
  s.show_text(top, left + (cols - static_cast<int>(title.size())) / 2, title);
  for (int r = top + 1; r < top + rows - 1; ++r) {
    s.show_text(r, left, "\xBA");
    s.show_text(r, left + cols - 1, "\xBA");
  }
  line.front() = '\xC8';
  line.back() = '\xBC';
  s.show_text(top + rows - 1, left, line);
  s.reset_colour();
}

// The stop box shows its message on up to four of its inner rows (2-5), at most 46
// characters each between the quotes; its sixth row keeps the keys.
constexpr std::size_t kStopWidth = 46;
constexpr std::size_t kStopRows = 4;

// The words of text (runs of non-blanks) in lines of at most `width` characters; a word
// longer than a line is split where the line ends.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(text.find(' ', i), text.size());
    std::string_view word = text.substr(i, end - i);
    i = end;
    while (!word.empty()) {
      if (line.empty() ? word.size() <= width : line.size() + 1 + word.size() <= width) {
        if (!line.empty()) line += ' ';
        line += word;
        word = {};
      } else if (line.empty()) {
        lines.emplace_back(word.substr(0, width));
        word.remove_prefix(width);
      } else {
        lines.push_back(std::move(line));
        line.clear();
      }
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// The rows of a stop box message: the message itself when it fits on one row; otherwise
// its words on as few rows as they need, with lines as even as the words allow (so that
// "Cannot Share ACCOUNTS -" and "Error: FILE OPENED READ-ONLY" keep the error's words
// together). Nothing of a message is cut unless it needs more than the four rows.
std::vector<std::string> stop_box_lines(std::string_view message) {
  if (message.size() <= kStopWidth) return {std::string(message)};
  std::vector<std::string> lines = wrap_words(message, kStopWidth);
  std::size_t longest = 0;
  for (std::size_t i = 0; i < message.size();) {
    const std::size_t end = std::min(message.find(' ', i), message.size());
    longest = std::max(longest, end - i);
    i = end + 1;
  }
  for (std::size_t w = std::min(longest, kStopWidth); w < kStopWidth; ++w) {
    std::vector<std::string> even = wrap_words(message, w);
    if (even.size() <= lines.size()) {
      lines = std::move(even);
      break;
    }
  }
  if (lines.size() > kStopRows) lines.resize(kStopRows);
  return lines;
}

}  // namespace

void ScreenService::stop_box(std::string_view message) {
  static const ScreenDef kStopBox = [] {
    ScreenDef d;
    d.rows = 7, d.cols = 50, d.position = std::make_pair(10, 16), d.colour = kBoxColour;
    return d;
  }();
  const std::optional<std::uint8_t> saved_colour = colour_;
  const CursorState saved_cursor = cursor_;
  const std::string saved_help = help_topic_;
  in_stop_box_ = true;
  Screen box(*this, kStopBox);
  help_topic_.clear();
  draw_frame(*this, 10, 16, 7, 50, " Program Stop ");
  const std::vector<std::string> lines =
      stop_box_lines(message.empty() ? std::string_view("NO REASON GIVEN") : message);
  colour_ = kBoxColour;
  // One row on the box's fourth row (13), more from there upwards, row 14 last.
  const int n = static_cast<int>(lines.size());
  const int first = std::max(11, 14 - n);
  for (int i = 0; i < n; ++i) {
    std::string row = lines[static_cast<std::size_t>(i)];
    if (i == 0) row.insert(0, 1, '\'');
    if (i == n - 1) row += '\'';
    show_text(first + i, 17, centre(row, 48));
  }
  show_text(15, 17, centre("Press Esc to quit program, Enter to continue", 48));
  colour_ = saved_colour;
  hide_cursor();
  for (;;) {
    const Key k = wait_key();
    if (k == keys::kEsc || k == keys::kCtrlEsc || k == keys::ctrl('Q')) {
      in_stop_box_ = false;
      throw ProgramEnd{0};
    }
    if (k == keys::kEnter || k == keys::kCtrlEnter) break;
  }
  in_stop_box_ = false;
  help_topic_ = saved_help;
  cursor_ = saved_cursor;
}

void ScreenService::halt_box(const std::vector<std::string>& lines) {
  const int rows = static_cast<int>(lines.size()) + 5;
  // The box's own definition, living as long as the box: every service (every station
  // of a process) shows its own, whatever its size.
  ScreenDef def;
  def.rows = rows, def.cols = 60, def.colour = kBoxColour;
  def.position = std::make_pair((kRows - rows) / 2 + 1, 11);
  Screen box(*this, def);
  help_topic_.clear();
  const int top = (kRows - rows) / 2 + 1;
  draw_frame(*this, top, 11, rows, 60, " Program Halt ");
  colour_ = kBoxColour;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    show_text(top + 1 + static_cast<int>(i), 13, clip_pad(lines[i], 56));
  }
  show_text(top + rows - 2, 12, centre("Press any key to continue", 58));
  colour_.reset();
  hide_cursor();
  in_stop_box_ = true;  // a Ctrl-Break here is just the key that ends the program
  (void)wait_key();
  in_stop_box_ = false;
  throw ProgramEnd{kHaltStatus};
}

}  // namespace kestrel::screen
