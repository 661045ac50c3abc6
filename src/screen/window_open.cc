// Opening a window: where it goes, what it keeps of the screen under it, and how its
// panels, frames, texts and blank fields are painted.
#include <algorithm>
#include <array>

#include "screen/window.h"

namespace kestrel::screen {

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

// A frame's lines: each line across in the colour under its first cell, each side
// character in the colour under it, as texts take theirs.
void paint_frame(Canvas& canvas, const Item& item, int row, int col) {
  const FrameChars f = frame_chars(item.top_line, item.side_line);
  const auto inner = static_cast<std::size_t>(std::max(item.width - 2, 0));
  const auto across = [&](int r, char l, char fill, char right) {
    const std::string line = std::string(1, l) + std::string(inner, fill) + right;
    canvas.put_text(
        r, col, line,
        Canvas::on_screen(r, col) ? std::optional(canvas.at(r, col).attr) : std::nullopt);
  };
  const auto side = [&](int r, int c, char ch) {
    if (Canvas::on_screen(r, c))
      canvas.put_text(r, c, std::string_view(&ch, 1), canvas.at(r, c).attr);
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

bool is_field(ItemKind kind) {
  return kind == ItemKind::kEntry || kind == ItemKind::kControl || kind == ItemKind::kMenu ||
         kind == ItemKind::kPause || kind == ItemKind::kBar;
}

}  // namespace

Window::Window(const ScreenDef& def, Canvas& canvas) : def_(&def) {
  place(canvas.last_area());
  save_covered(canvas);
  paint_panels(canvas);
  take_item_colours(canvas);
  draw_items(canvas);
  entry_.entered.assign(fields_.size() + 1, false);
  entry_.menu_choice.assign(def.items.size(), 0);
  entry_.menu_moved.assign(def.items.size(), false);
  help_ = std::string(def.help);
}

// Fixed, or next to the area worked on last: below it, else above it, else centred; to
// its right, else to its left, else centred.
void Window::place(const Area& last) {
  if (def().position) {
    top_ = def().position->first;
    left_ = def().position->second;
    return;
  }
  const int r = last.row, c = last.col, width = last.width;
  const int h = def().rows, l = def().cols;
  top_ = kRows - r >= h ? r + 1 : (r - 1 >= h ? r - h : (kRows - h) / 2 + 1);
  left_ = kCols + 1 - c - width >= l ? c + width : (c >= l ? c - l + 1 : (kCols - l) / 2 + 1);
}

void Window::save_covered(const Canvas& canvas) {
  for (int r = 0; r < def().rows; ++r) {
    for (int c = 0; c < def().cols; ++c) {
      const bool on = Canvas::on_screen(top_ + r, left_ + c);
      saved_.push_back(on ? canvas.at(top_ + r, left_ + c) : Cell{});
    }
  }
}

// The window colour (unless the panels paint the area), then panels and shadows in order;
// see-through panels show the screen as it was before.
void Window::paint_panels(Canvas& canvas) const {
  const ScreenDef& d = def();
  const bool needs_copy = std::any_of(d.items.begin(), d.items.end(), [](const Item& i) {
    return i.see_through || i.kind == ItemKind::kShadow;
  });
  const CellBuffer before = needs_copy ? canvas.cells() : CellBuffer{};
  if (!d.panels_paint) {
    for (int r = top_; r < top_ + d.rows; ++r) {
      for (int c = left_; c < left_ + d.cols; ++c) {
        if (Canvas::on_screen(r, c)) canvas.at(r, c) = Cell{' ', d.colour};
      }
    }
  }
  const auto paint = [&](int row, int col, int height, int width, bool see, std::uint8_t colour) {
    for (int r = top_ + row - 1; r < top_ + row - 1 + height; ++r) {
      for (int c = left_ + col - 1; c < left_ + col - 1 + width; ++c) {
        if (!Canvas::on_screen(r, c)) continue;
        canvas.at(r, c) =
            see ? before[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)]
                : Cell{' ', colour};
      }
    }
  };
  for (const Item& i : d.items) {
    if (i.kind == ItemKind::kPanel) paint(i.row, i.col, i.height, i.width, i.see_through, i.colour);
    if (i.kind == ItemKind::kShadow) {
      paint(1, d.cols - i.width + 1, 1, i.width, true, 0);
      paint(2, d.cols - i.width + 1, d.rows - 1, i.width, false, i.colour);
      paint(d.rows, 1, 1, 2, true, 0);
      paint(d.rows, 3, 1, d.cols - 2, false, i.colour);
    }
  }
}

// Every text and field takes the colour under its first cell.
void Window::take_item_colours(const Canvas& canvas) {
  item_colour_.assign(def().items.size(), def().colour);
  for (std::size_t k = 0; k < def().items.size(); ++k) {
    const auto [r, c] = item_position(def().items[k], 1);
    if (Canvas::on_screen(r, c)) item_colour_[k] = canvas.at(r, c).attr;
  }
}

// Texts and frames, then fields drawn blank; the fields are numbered in item order.
void Window::draw_items(Canvas& canvas) {
  const auto colour_at = [&](int r, int c, std::uint8_t otherwise) {
    return Canvas::on_screen(r, c) ? canvas.at(r, c).attr : otherwise;
  };
  for (std::size_t k = 0; k < def().items.size(); ++k) {
    const Item& i = def().items[k];
    const auto [r, c] = item_position(i, 1);
    switch (i.kind) {
      case ItemKind::kText:
      case ItemKind::kPause:
        canvas.put_text(r, c, i.text, item_colour_[k]);
        break;
      case ItemKind::kFrame:
        paint_frame(canvas, i, r, c);
        break;
      case ItemKind::kDisplay:
      case ItemKind::kEntry:
        for (int n = 1; n <= instances(i); ++n) {
          const auto [ir, ic] = item_position(i, n);
          canvas.put_text(ir, ic,
                          std::string(static_cast<std::size_t>(i.format.field_width()), ' '),
                          colour_at(ir, ic, item_colour_[k]));
        }
        break;
      case ItemKind::kMenu:
        for (const MenuChoice& m : i.choices) {
          const int mr = top_ + m.row - 1, mc = left_ + m.col - 1;
          canvas.put_text(mr, mc, m.text, colour_at(mr, mc, item_colour_[k]));
        }
        break;
      default:
        break;
    }
    if (is_field(i.kind)) fields_.push_back({k, item_colour_[k]});
  }
}

}  // namespace kestrel::screen
