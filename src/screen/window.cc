/*
 * Turns the positions of a screen definition into screen cells, shows the bound variables there
 * and puts back what the window covered. Both ways of showing fields go through show_item(), which
 * takes the place from item_position() and the text from field_text(). Definition rows and columns
 * count from 1 within the window, instances from 1 within their repeat group.
 */
#include "screen/window.h"

#include <algorithm>
#include <stdexcept>

namespace kestrel::screen {

// k moves on for cells off the screen too, because save_covered() stored a blank cell for each of
// those.
void Window::restore(Canvas& canvas) const {
  std::size_t k = 0;
  for (int r = 0; r < def().rows; ++r) {
    for (int c = 0; c < def().cols; ++c, ++k) {
      if (Canvas::on_screen(top_ + r, left_ + c)) canvas.at(top_ + r, left_ + c) = saved_[k];
    }
  }
}

int Window::field_rows(int n) const {
  const Item& item = field_item(n);
  return item.kind == ItemKind::kBar ? 1 : item.height;
}

const Item& Window::group_of(const Item& item) const {
  const auto& items = def().items;
  const auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) {
    return i.kind == ItemKind::kRepeat && i.name == item.group;
  });
  if (it == items.end()) throw std::logic_error("no repeat group " + std::string(item.group));
  return *it;
}

int Window::instances(const Item& item) const {
  if (item.group.empty()) return 1;
  const Item& g = group_of(item);
  return g.down * g.across;
}

// Instances run down a column first, then across: with down = 3, instance 5 is one row step down
// and one column step right. A bar starts on its group's row but keeps its own column.
std::pair<int, int> Window::item_position(const Item& item, int instance) const {
  int row = item.row, col = item.col;
  if (!item.group.empty()) {
    const Item& g = group_of(item);
    if (item.kind == ItemKind::kBar) row = g.row;
    row += g.row_step * ((instance - 1) % g.down);
    col += g.col_step * ((instance - 1) / g.down);
  }
  return {top_ + row - 1, left_ + col - 1};
}

std::string Window::field_text(const Item& item, int instance) {
  Binding* b = bindings_.value(item.name);
  const auto width = static_cast<std::size_t>(item.format.field_width());
  return clip_pad(b && b->get ? b->get(instance) : std::string(), width);
}

void Window::show_item(Canvas& canvas, std::size_t index, int instance,
                       std::optional<std::uint8_t> colour) {
  const Item& item = def().items[index];
  const auto [r, c] = item_position(item, instance);
  canvas.put_text(r, c, field_text(item, instance), colour);
  canvas.set_last_area({r, c, item.format.field_width()});
}

void Window::show_fields(Canvas& canvas, int first, int last) {
  const auto& items = def().items;
  if (first == 0 && last == 0) {
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (items[k].kind != ItemKind::kDisplay && items[k].kind != ItemKind::kEntry) continue;
      for (int n = 1; n <= instances(items[k]); ++n) {
        const auto [r, c] = item_position(items[k], n);
        // Drawn in the colour the cell has now, so a highlight stays; the numbered fields below go
        // back to their normal colour.
        show_item(canvas, k, n,
                  Canvas::on_screen(r, c) ? std::optional(canvas.at(r, c).attr) : std::nullopt);
      }
    }
    return;
  }
  if (last == 0) last = first;
  // A last number past the end is cut off at field_count(), and fields that are not entry items
  // are passed over.
  for (int f = first; f <= last && f <= field_count(); ++f) {
    const Field& fd = fields_[static_cast<std::size_t>(f - 1)];
    if (items[fd.item].kind == ItemKind::kEntry) show_item(canvas, fd.item, 1, fd.normal);
  }
}

}  // namespace kestrel::screen
