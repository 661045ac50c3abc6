#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "screen/canvas.h"
#include "screen/field_entry.h"
#include "screen/help_window.h"
#include "screen/key_input.h"
#include "screen/screen_def.h"
#include "screen/window.h"
#include "screen/window_stack.h"

// The screen service: one per station, which procedures reach through the station. It
// puts together the canvas and its display operations, the windows the procedures open
// on it, field entry on the newest window and the help window, and it owns the wait for
// a key (the idle procedure, Ctrl-Break and F1 handled on the way) and the stop and halt
// boxes that any wait or failure may raise over every screen. Rows and columns are
// counted from 1.
namespace kestrel::screen {

using keys::Key;

// The exit status after the halt box.
inline constexpr int kHaltStatus = 255;

// Ends the program with an exit status (the stop box's Esc: 0; after the halt box:
// kHaltStatus).
struct ProgramEnd {
  int status = 0;
};

class ScreenService final : private KeyInput {
 public:
  // `files` is where the help file is read from.
  ScreenService(Display& display, Keyboard& keyboard, Clock& clock, FileSource& files);

  [[nodiscard]] Canvas& canvas() { return canvas_; }
  [[nodiscard]] const CellBuffer& cells() const { return canvas_.cells(); }
  [[nodiscard]] FieldEntry& entry() { return entry_; }
  [[nodiscard]] HelpWindow& help() { return help_; }
  // Shows the buffer on the display now.
  void refresh();

  // Opens a window next to the area worked on last (or where its definition puts it); its
  // help topic becomes current. close_screen closes the newest.
  Window& open_screen(const ScreenDef& def);
  void close_screen();
  [[nodiscard]] Window* top_window() { return windows_.top(); }
  // The variable of a value field or menu of the newest window, by name.
  void bind(std::string_view name, Binding binding) {
    windows_.top()->bindings().bind(name, std::move(binding));
  }
  // Shows the newest window's fields first...last (0, 0: all its display and entry items).
  void show_fields(int first = 0, int last = 0);

  // The display operations used most, as the canvas does them.
  void show_text(int row, int col, std::string_view text) { canvas_.show_text(row, col, text); }
  void blank_area(int row = 1, int col = 1, int rows = 0, int cols = 0) {
    canvas_.blank_area(row, col, rows, cols);
  }
  void set_colour(int foreground, int background) { canvas_.set_colour(foreground, background); }
  void reset_colour() { canvas_.reset_colour(); }
  void hide_cursor() { canvas_.hide_cursor(); }

  [[nodiscard]] std::optional<Key> key_waiting();
  // For waits that do not read keys (another station's hold or lock): a Ctrl-Break typed
  // meanwhile shows the stop box at once; Enter goes on waiting, Esc ends the program.
  void check_break();
  Key wait_key() override;
  // wait_key for a message on row 25 that asks for a key: the idle procedure (the clock
  // line on that row) does not run until the key, so the message stays.
  Key wait_key_over_message();
  void beep() override;
  // The idle procedure, run about every `interval` ticks while a key is awaited.
  void set_idle(std::function<void()> idle, int interval = 18);

  // Shows the stop box; returns when the user presses Enter, throws ProgramEnd{0} on Esc.
  void stop_box(std::string_view message);
  // Shows the halt box with its lines; after a key, throws ProgramEnd{kHaltStatus}.
  [[noreturn]] void halt_box(const std::vector<std::string>& lines);

 private:
  void set_num_lock(bool on) override;
  [[nodiscard]] DayNumber today() override;

  Display& display_;
  Keyboard& keyboard_;
  Clock& clock_;
  Canvas canvas_;
  WindowStack windows_;
  FieldEntry entry_{canvas_, windows_, *this};
  HelpWindow help_;
  std::function<void()> idle_;
  int idle_interval_ = 18;
  bool idle_held_ = false;  // wait_key_over_message: no idle procedure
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
