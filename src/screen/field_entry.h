#pragma once

#include <cstdint>
#include <string>

#include "platform/keys.h"
#include "screen/canvas.h"
#include "screen/key_input.h"
#include "screen/window_stack.h"

// Field entry: how the user moves through the fields of the newest window and edits
// them. A run takes the selected field and goes on until one field completes forwards
// (or field 1 backwards); the procedure then looks at last_field and last_key, selects
// the field to go on with and runs again. Every operation works on the newest window.
namespace kestrel::screen {

class FieldEntry {
 public:
  FieldEntry(Canvas& canvas, WindowStack& windows, KeyInput& input)
      : canvas_(canvas), windows_(windows), input_(input) {}

  void run_fields();
  // Stores the text shown in entry fields first...last (0, 0: all) in their variables.
  void store_fields(int first = 0, int last = 0);
  [[nodiscard]] int last_field() const;
  [[nodiscard]] keys::Key last_key() const;
  [[nodiscard]] int last_choice() const;
  void select_field(int field);
  [[nodiscard]] int current_field() const;
  // Starts an edit-all pass: the fields from the selected one complete as if Enter had
  // been pressed, up to an empty required field or the last field.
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
  // Armed keys complete any field at once (at most 16 ranges a window).
  void arm_key(keys::Key key) { arm_key(key, key); }
  void arm_key(keys::Key first, keys::Key last);
  void clear_armed_keys();

 private:
  enum class Move { kForward, kBackward };

  [[nodiscard]] Window& win() { return *windows_.top(); }
  [[nodiscard]] const Window* top() const { return windows_.top(); }
  void complete_unread(Window& w, int field);
  [[nodiscard]] int back_from(const Window& w, int field) const;

  // Field entry of each kind; returns the move and sets the key that made it.
  Move enter_field(Window& w, int field, keys::Key* key);
  Move enter_text(Window& w, const Item& item, std::uint8_t normal, keys::Key* key);
  Move enter_number(Window& w, const Item& item, std::uint8_t normal, keys::Key* key);
  Move enter_menu(Window& w, std::size_t index, keys::Key* key);
  [[nodiscard]] int highlighted_choice(Window& w, std::size_t index);
  Move enter_pause(Window& w, const Item& item, keys::Key* key);
  Move enter_bar(Window& w, const Item& item, keys::Key* key);

  [[nodiscard]] static bool armed(const Window& w, keys::Key key);
  [[nodiscard]] bool field_empty(Window& w, const Item& item);
  [[nodiscard]] bool date_text_empty(Window& w, const Item& item, const std::string& text);
  void complete_entry(Window& w, const Item& item, std::uint8_t normal, std::string text);
  // NumLock on while a field with kNumLock is edited.
  void num_lock(const Item& item, bool on);

  Canvas& canvas_;
  WindowStack& windows_;
  KeyInput& input_;
  bool insert_mode_ = false;  // Ins: typing pushes the text right
};

}  // namespace kestrel::screen
