#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/keys.h"
#include "screen/bindings.h"
#include "screen/canvas.h"
#include "screen/screen_def.h"

// An open screen: a screen definition placed and painted on the canvas, what it covers,
// its fields and their variables, its help topic and the state of field entry in it.
namespace kestrel::screen {

// Where field entry stands in one window; FieldEntry keeps it.
struct EntryState {
  std::vector<bool> entered;  // per field (from 1): entered since the last select_field
  int selected = 1;
  std::vector<std::pair<keys::Key, keys::Key>> armed;
  bool edit_all = false;
  keys::Key last_key = keys::kNone;
  int last_field = 0;
  int last_choice = 0;
  std::vector<int> menu_choice;  // per item: the highlighted choice of a menu (0-based)
  std::vector<bool> menu_moved;  // per item: whether the menu was entered in this window
};

class Window {
 public:
  struct Field {
    std::size_t item = 0;        // index into def().items
    std::uint8_t normal = 0x07;  // colour under its first cell when the screen opened
  };

  // Places the window (fixed, or next to the canvas's last area), keeps what it covers,
  // paints it and draws its texts and its fields blank.
  Window(const ScreenDef& def, Canvas& canvas);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Puts back what the window covered.
  void restore(Canvas& canvas) const;

  [[nodiscard]] int top() const { return top_; }
  [[nodiscard]] int left() const { return left_; }
  [[nodiscard]] const ScreenDef& def() const { return *def_; }

  // The fields, numbered from 1.
  [[nodiscard]] int field_count() const { return static_cast<int>(fields_.size()); }
  [[nodiscard]] const Field& field(int n) const {
    return fields_.at(static_cast<std::size_t>(n - 1));
  }
  [[nodiscard]] const Item& field_item(int n) const { return def().items[field(n).item]; }
  [[nodiscard]] int field_row(int n) const { return item_position(field_item(n), 1).first; }
  [[nodiscard]] int field_col(int n) const { return item_position(field_item(n), 1).second; }
  [[nodiscard]] int field_rows(int n) const;

  // Screen row and column of an item's instance (1 outside a repeat group).
  [[nodiscard]] std::pair<int, int> item_position(const Item& item, int instance) const;
  [[nodiscard]] int instances(const Item& item) const;
  [[nodiscard]] const Item& group_of(const Item& item) const;

  [[nodiscard]] Bindings& bindings() { return bindings_; }
  // The text of an item's variable, as wide as its field (blank when unbound).
  [[nodiscard]] std::string field_text(const Item& item, int instance);
  // Shows the variables of fields first...last (0, 0: of every display and entry item);
  // the shown field becomes the canvas's last area.
  void show_fields(Canvas& canvas, int first, int last);

  [[nodiscard]] const std::string& help_topic() const { return help_; }
  void set_help_topic(std::string_view topic) { help_ = std::string(topic); }

  [[nodiscard]] EntryState& entry() { return entry_; }
  [[nodiscard]] const EntryState& entry() const { return entry_; }

 private:
  void place(const Area& last);
  void save_covered(const Canvas& canvas);
  void paint_panels(Canvas& canvas) const;
  void take_item_colours(const Canvas& canvas);
  void draw_items(Canvas& canvas);
  void show_item(Canvas& canvas, std::size_t index, int instance,
                 std::optional<std::uint8_t> colour);

  const ScreenDef* def_ = nullptr;
  int top_ = 1, left_ = 1;
  std::vector<Cell> saved_;                // the covered rectangle, row by row
  std::vector<Field> fields_;              // field n is fields_[n - 1]
  std::vector<std::uint8_t> item_colour_;  // per item: the colour of its first cell
  Bindings bindings_;
  std::string help_;
  EntryState entry_;
};

}  // namespace kestrel::screen
