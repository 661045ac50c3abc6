#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/decimal.h"
#include "core/fixed_string.h"
#include "core/picture.h"
#include "core/text.h"
#include "platform/clock.h"

// Screen definitions as data: a window's size, place, colour and help topic, and its
// items in painting order. Coordinates of items are relative to the window (row 1,
// column 1 is its top-left cell). Entry, control, menu and pause fields and selection
// bars are the screen's fields, numbered 1, 2, 3 ... in the order of the items.
namespace kestrel::screen {

// Colour attributes: foreground in bits 0-3, background in bits 4-6, blink in bit 7.
enum Colour : std::uint8_t {
  kBlack,
  kBlue,
  kGreen,
  kCyan,
  kRed,
  kMagenta,
  kBrown,
  kLightGrey,
  kDarkGrey,
  kLightBlue,
  kLightGreen,
  kLightCyan,
  kLightRed,
  kLightMagenta,
  kYellow,
  kWhite,
};
[[nodiscard]] constexpr std::uint8_t attr(int fg, int bg, bool blink = false) {
  return static_cast<std::uint8_t>((fg & 0x0F) | ((bg & 0x07) << 4) | (blink ? 0x80 : 0));
}
// The highlight of a normal colour: foreground and background exchanged, the new
// background without the intensity bit, blink kept.
[[nodiscard]] constexpr std::uint8_t highlight(std::uint8_t a) {
  return static_cast<std::uint8_t>(((a >> 4) & 0x07) | ((a & 0x07) << 4) | (a & 0x80));
}

// How a field shows and takes its value.
struct Format {
  enum class Kind : std::uint8_t { kText, kNumber, kDate };
  Kind kind = Kind::kText;
  int width = 0;                     // text width; pictures give their own
  const Picture* picture = nullptr;  // numbers and dates
  [[nodiscard]] int field_width() const {
    return picture ? static_cast<int>(picture->width()) : width;
  }
};
[[nodiscard]] inline Format text_format(int width) {
  return {Format::Kind::kText, width, nullptr};
}
[[nodiscard]] inline Format number_format(const Picture& p) {
  return {Format::Kind::kNumber, 0, &p};
}
[[nodiscard]] inline Format date_format(const Picture& p) {
  return {Format::Kind::kDate, 0, &p};
}

// A field's variable, as text: get gives the value formatted for the field, set stores
// the text the user entered (numbers are read back from the formatted text, dates by the
// date read-back). `instance` is the repeat instance (1...), 1 outside a repeat group.
struct Binding {
  std::function<std::string(int instance)> get;
  std::function<void(int instance, std::string_view text)> set;
};

template <std::size_t N>
[[nodiscard]] Binding bind_text(FixedString<N>& s) {
  return {[&s](int) { return s.str(); }, [&s](int, std::string_view t) { s = t; }};
}
[[nodiscard]] inline Binding bind_text(std::string& s, std::size_t width) {
  return {[&s, width](int) { return clip_pad(s, width); },
          [&s, width](int, std::string_view t) { s = clip_pad(t, width); }};
}
template <int T, int D>
[[nodiscard]] Binding bind_number(Decimal<T, D>& d, const Picture& p) {
  return {[&d, &p](int) { return p.format(d); },
          [&d](int, std::string_view t) { d = Decimal<T, D>::from_units(read_units(t, D)); }};
}
// A date's text that is the stored date as shown keeps the stored date (its century
// included, which the field's two-digit year does not show); other text is read back with
// two-digit years in the window of the clock's today.
[[nodiscard]] inline Binding bind_date(DayNumber& d, const Picture& p, Clock& clock) {
  return {[&d, &p](int) { return p.format_date(d); },
          [&d, &p, &clock](int, std::string_view t) {
            if (t != p.format_date(d)) d = read_date_text(t, clock.today());
          }};
}

enum class ItemKind : std::uint8_t {
  kPanel,
  kShadow,  // the window's shadow: see-through corners and black panels right and below
  kFrame,   // a box of line characters, with rules across it joined to its sides
  kText,
  kDisplay,
  kEntry,
  kControl,
  kMenu,
  kPause,
  kRepeat,
  kBar,
};

enum Option : unsigned {
  kRequired = 1,     // cannot be left forwards while blank or zero
  kUpper = 2,        // letters are stored in upper case
  kLeftJustify = 4,  // leading blanks removed on completion
  kNumLock = 8,      // NumLock on while the field is edited
};

// The lines of frames: single or double.
enum class Line : std::uint8_t { kSingle, kDouble };
// A rule across a frame at a window row, joined to the frame's sides.
struct Rule {
  int row = 1;
  Line line = Line::kDouble;
};

struct MenuChoice {
  int row = 1, col = 1;
  std::string_view text;
};

struct Item {
  ItemKind kind = ItemKind::kText;
  int row = 1, col = 1;
  int height = 1, width = 0;
  std::uint8_t colour = 0;   // panels
  bool see_through = false;  // panels showing what lay under the window
  std::string_view text;     // texts, pause prompts
  std::string_view name;     // the binding of a value field, a menu or a repeat group
  Format format;
  unsigned options = 0;
  std::vector<MenuChoice> choices;
  bool letter_chooses = false;  // menus: typing a letter chooses the item at once
  std::string_view group;       // items repeated with a repeat group: the group's name
  int down = 1, across = 1, row_step = 1, col_step = 0;      // repeat groups
  Line top_line = Line::kDouble, side_line = Line::kDouble;  // frames: lines across and down
  std::vector<Rule> rules;                                   // frames
};

struct ScreenDef {
  int rows = 25, cols = 80;
  std::optional<std::pair<int, int>> position;  // top row, left column; none: placed
  std::uint8_t colour = 0x07;
  bool panels_paint = false;  // the panels paint the area; other cells keep what was there
  std::string_view help;      // help topic, "" for none
  std::vector<Item> items;
};

// Builders that read like the screen tables.
[[nodiscard]] inline Item panel(int row, int col, int height, int width, std::uint8_t colour) {
  Item i;
  i.kind = ItemKind::kPanel;
  i.row = row, i.col = col, i.height = height, i.width = width, i.colour = colour;
  return i;
}
[[nodiscard]] inline Item see_through(int row, int col, int height, int width) {
  Item i = panel(row, col, height, width, 0);
  i.see_through = true;
  return i;
}
// The shadow of a window of the definition's size: panels `width` columns wide on its
// right (below its first row) and one row high along its last row (from column 3), with
// see-through corners at the top right and bottom left that show what lay under it.
[[nodiscard]] inline Item shadow(std::uint8_t colour, int width = 2) {
  Item i;
  i.kind = ItemKind::kShadow;
  i.colour = colour;
  i.width = width;
  return i;
}
// A frame of `height` rows and `width` columns from (row, col), drawn with the lines'
// characters only (what lies inside keeps its colour), and rules across it.
[[nodiscard]] inline Item frame(int row, int col, int height, int width,
                                Line top_line = Line::kDouble, Line side_line = Line::kDouble,
                                std::vector<Rule> rules = {}) {
  Item i;
  i.kind = ItemKind::kFrame;
  i.row = row, i.col = col, i.height = height, i.width = width;
  i.top_line = top_line, i.side_line = side_line, i.rules = std::move(rules);
  return i;
}
[[nodiscard]] inline Item text(int row, int col, std::string_view t) {
  Item i;
  i.kind = ItemKind::kText;
  i.row = row, i.col = col, i.text = t;
  return i;
}
[[nodiscard]] inline Item display(int row, int col, std::string_view name, Format f,
                                  std::string_view group = {}) {
  Item i;
  i.kind = ItemKind::kDisplay;
  i.row = row, i.col = col, i.name = name, i.format = f, i.group = group;
  return i;
}
[[nodiscard]] inline Item entry(int row, int col, std::string_view name, Format f,
                                unsigned options = 0) {
  Item i;
  i.kind = ItemKind::kEntry;
  i.row = row, i.col = col, i.name = name, i.format = f, i.options = options;
  return i;
}
[[nodiscard]] inline Item control(int row = 1, int col = 1) {
  Item i;
  i.kind = ItemKind::kControl;
  i.row = row, i.col = col;
  return i;
}
[[nodiscard]] inline Item pause(int row, int col, std::string_view prompt) {
  Item i;
  i.kind = ItemKind::kPause;
  i.row = row, i.col = col, i.text = prompt;
  return i;
}
[[nodiscard]] inline Item menu(std::string_view name, std::vector<MenuChoice> choices,
                               bool letter_chooses = false) {
  Item i;
  i.kind = ItemKind::kMenu;
  i.name = name, i.choices = std::move(choices), i.letter_chooses = letter_chooses;
  if (!i.choices.empty()) i.row = i.choices.front().row, i.col = i.choices.front().col;
  return i;
}
// A repeat group: `down` rows and `across` columns of instances; the name binds the
// index variable (the instance under a selection bar).
[[nodiscard]] inline Item repeat(int row, int col, std::string_view index_name, int down,
                                 int across = 1, int row_step = 1, int col_step = 0) {
  Item i;
  i.kind = ItemKind::kRepeat;
  i.row = row, i.col = col, i.name = index_name;
  i.down = down, i.across = across, i.row_step = row_step, i.col_step = col_step;
  return i;
}
// A selection bar over the instances of the repeat group named `group`.
[[nodiscard]] inline Item bar(std::string_view group, int col, int width) {
  Item i;
  i.kind = ItemKind::kBar;
  i.group = group, i.col = col, i.width = width;
  return i;
}

}  // namespace kestrel::screen
