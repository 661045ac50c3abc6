#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "screen/screen_def.h"

// The screen service: the 25 x 80 cell buffer, the windows the procedures open on it,
// the display operations and field entry. One per station; procedures reach it through
// the station. Rows and columns are counted from 1.
namespace kestrel::screen {

using keys::Key;

// The exit status after the halt box.
inline constexpr int kHaltStatus = 255;

// Ends the program with an exit status (the stop box's Esc: 0; after the halt box:
// kHaltStatus).
struct ProgramEnd {
  int status = 0;
};

struct Area {
  int row = 1, col = 1, width = 80;
};

class ScreenService;

// An open screen: the window, its fields and the state of field entry. Made by
// ScreenService::open_screen; Screen (below) closes it when it goes out of scope.
class Window {
 public:
  [[nodiscard]] int top() const { return top_; }
  [[nodiscard]] int left() const { return left_; }
  [[nodiscard]] const ScreenDef& def() const { return *def_; }

 private:
  friend class ScreenService;
  struct Field {
    std::size_t item = 0;        // index into def().items
    std::uint8_t normal = 0x07;  // colour under its first cell when the screen opened
  };
  const ScreenDef* def_ = nullptr;
  int top_ = 1, left_ = 1;
  std::vector<Cell> saved_;                // the covered rectangle, row by row
  std::vector<Field> fields_;              // field n is fields_[n - 1]
  std::vector<std::uint8_t> item_colour_;  // per item: the colour of its first cell
  std::map<std::string, Binding, std::less<>> bindings_;
  std::map<std::string, int*, std::less<>> indexes_;
  std::map<std::string, std::function<int()>, std::less<>> filled_;
  std::map<std::string, std::function<void(Key)>, std::less<>> bar_keys_;
  std::vector<bool> entered_;
  int selected_ = 1;
  std::vector<std::pair<Key, Key>> armed_;
  bool edit_all_ = false;
  Key last_key_ = keys::kNone;
  int last_field_ = 0;
  int last_choice_ = 0;
  std::string help_;
  std::vector<int> menu_choice_;  // per item: the highlighted choice of a menu (0-based)
  std::vector<bool> menu_moved_;  // per item: whether the menu was entered in this window
};

class ScreenService {
 public:
  // `files` is where the help file is read from.
  ScreenService(Display& display, Keyboard& keyboard, Clock& clock, FileSource& files);

  [[nodiscard]] const CellBuffer& cells() const { return cells_; }
  [[nodiscard]] const CursorState& cursor() const { return cursor_; }
  [[nodiscard]] Clock& clock() { return clock_; }
  // Shows the buffer on the display now.
  void refresh();

  // ---- windows
  Window& open_screen(const ScreenDef& def);
  void close_screen();  // the newest window
  [[nodiscard]] Window* top_window() { return windows_.empty() ? nullptr : windows_.back().get(); }
  // The variables of the newest window's value fields and repeat groups, by name.
  void bind(std::string_view name, Binding binding);
  void bind_index(std::string_view name, int& index);
  // The number of a repeat group's first instances that hold entries: a selection bar
  // over the group moves over those, whatever they show. Unbound, the bar passes over
  // instances that show blank.
  void bind_filled(std::string_view name, std::function<int()> count);
  // Called with every key that a selection bar over the repeat group reads, before the
  // bar acts on it: the keys it keeps to itself (moving over its lines, refused ones)
  // included, which otherwise never reach the procedure.
  void bind_bar_keys(std::string_view name, std::function<void(Key)> seen);

  // ---- display operations
  void show_fields(int first = 0, int last = 0);
  [[nodiscard]] int field_row(int field) const;
  [[nodiscard]] int field_col(int field) const;
  [[nodiscard]] int field_rows(int field) const;
  void blank_area(int row = 1, int col = 1, int rows = 0, int cols = 0);
  void scroll_area(int row, int col, int rows, int cols, int n);
  void set_cursor(int row, int col);
  void hide_cursor();
  // foreground 0-15 (+16 blinking) and background 0-7; reset_colour: none.
  void set_colour(int foreground, int background);
  void reset_colour();
  void show_text(int row, int col, std::string_view text);
  // A value in its display format.
  void show_text(int row, int col, double value, const Picture& format) {
    show_text(row, col, format.format(value));
  }
  template <int T, int D>
  void show_text(int row, int col, Decimal<T, D> value, const Picture& format) {
    show_text(row, col, format.format(value));
  }
  void show_date(int row, int col, DayNumber day, const Picture& format) {
    show_text(row, col, format.format_date(day));
  }
  void recolour_area(int row, int col, int rows, int cols);
  // foreground (+16 when blinking) and background of a cell.
  [[nodiscard]] std::pair<int, int> cell_colours(int row, int col) const;
  void set_help_file(std::string path);
  // A further directory to look for the help file in (where the program is installed).
  void add_help_dir(std::string dir);
  void set_help_topic(std::string_view topic);
  [[nodiscard]] const std::string& help_topic() const { return help_topic_; }
  [[nodiscard]] std::optional<Key> key_waiting();
  // For waits that do not read keys (another station's hold or lock): a Ctrl-Break typed
  // meanwhile shows the stop box at once; Enter goes on waiting, Esc ends the program.
  void check_break();
  Key wait_key();
  // wait_key for a message on row 25 that asks for a key: the idle procedure (the clock
  // line on that row) does not run until the key, so the message stays.
  Key wait_key_over_message();
  void beep();
  // The idle procedure, run about every `interval` ticks while a key is awaited.
  void set_idle(std::function<void()> idle, int interval = 18);
  [[nodiscard]] const Area& last_area() const { return last_area_; }
  // Makes `area` the last area again, after showing something that windows are not to be
  // placed next to.
  void set_last_area(const Area& area) { last_area_ = area; }

  // ---- field entry (on the newest window)
  void run_fields();
  void store_fields(int first = 0, int last = 0);
  [[nodiscard]] int last_field() const;
  [[nodiscard]] Key last_key() const;
  [[nodiscard]] int last_choice() const;
  void select_field(int field);
  [[nodiscard]] int current_field() const;
  void edit_all();
  // Ends an edit-all pass, wherever it stands: the next field waits for the user again.
  void end_edit_all();
  // The common answer to Ctrl-Enter: store all fields, select the current one, start an
  // edit-all pass.
  void take_all_fields();
  // One pass of a form's entry loop with Ctrl-Enter and Ctrl-Esc armed: kLeave on
  // Ctrl-Esc, kAgain after the common answer to Ctrl-Enter, kField when a field was
  // completed for the procedure to act on.
  enum class Step { kLeave, kAgain, kField };
  Step form_step();
  void arm_key(Key key) { arm_key(key, key); }
  void arm_key(Key first, Key last);
  void clear_armed_keys();

  // ---- the stop and halt boxes
  // Shows the stop box; returns when the user presses Enter, throws ProgramEnd{0} on Esc.
  void stop_box(std::string_view message);
  // Shows the halt box with its lines; after a key, throws ProgramEnd{kHaltStatus}.
  [[noreturn]] void halt_box(const std::vector<std::string>& lines);

 private:
  enum class Move { kForward, kBackward };

  Window& win();
  const Window& win() const;
  [[nodiscard]] static std::size_t index(int n) { return static_cast<std::size_t>(n - 1); }
  [[nodiscard]] Cell& at(int row, int col) { return cells_[index(row)][index(col)]; }
  [[nodiscard]] const Cell& at(int row, int col) const { return cells_[index(row)][index(col)]; }
  [[nodiscard]] bool on_screen(int row, int col) const {
    return row >= 1 && row <= kRows && col >= 1 && col <= kCols;
  }
  void put_text(int row, int col, std::string_view text, std::optional<std::uint8_t> colour);
  [[nodiscard]] std::pair<int, int> item_position(const Window& w, const Item& item,
                                                  int instance) const;
  [[nodiscard]] int instances(const Window& w, const Item& item) const;
  [[nodiscard]] const Item& group_of(const Window& w, const Item& item) const;
  void show_item(Window& w, std::size_t index, int instance, std::optional<std::uint8_t> colour);
  void paint_frame(const Item& item, int row, int col);
  [[nodiscard]] std::string field_text(Window& w, const Item& item, int instance);
  Binding* binding(Window& w, const Item& item);

  // Field entry of each kind; returns the move and sets the key that made it.
  Move enter_field(Window& w, int field, Key* key);
  Move enter_text(Window& w, const Item& item, std::uint8_t normal, Key* key);
  Move enter_number(Window& w, const Item& item, std::uint8_t normal, Key* key);
  Move enter_menu(Window& w, std::size_t index, Key* key);
  int highlighted_choice(Window& w, std::size_t index);
  Move enter_pause(Window& w, const Item& item, Key* key);
  Move enter_bar(Window& w, const Item& item, Key* key);
  [[nodiscard]] bool armed(const Window& w, Key key) const;
  [[nodiscard]] bool field_empty(Window& w, const Item& item);
  [[nodiscard]] bool date_text_empty(Window& w, const Item& item, const std::string& text);
  void complete_entry(Window& w, const Item& item, std::uint8_t normal, std::string text);
  void show_help();

  Display& display_;
  Keyboard& keyboard_;
  Clock& clock_;
  FileSource& files_;
  CellBuffer cells_{};
  CursorState cursor_;
  std::optional<std::uint8_t> colour_;
  Area last_area_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::string help_file_;
  std::vector<std::string> help_dirs_;
  std::string help_topic_;
  std::function<void()> idle_;
  int idle_interval_ = 18;
  bool idle_held_ = false;  // wait_key_over_message: no idle procedure
  bool insert_mode_ = false;
  bool in_stop_box_ = false;
};

// Opens a screen for the lifetime of the object; closing it restores what it covered.
class Screen {
 public:
  Screen(ScreenService& service, const ScreenDef& def) : service_(service) {
    service_.open_screen(def);
  }
  ~Screen() { service_.close_screen(); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

 private:
  ScreenService& service_;
};

}  // namespace kestrel::screen
