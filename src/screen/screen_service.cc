/*
 * Keeps the display and the windows in step with a wait for keys. Drawing changes only the canvas;
 * refresh() sends it to the display, and wait_key() calls that before each read, so what was drawn
 * shows while a key is awaited. Ctrl-Break, F1 and the idle procedure are handled inside the wait,
 * and callers get the keys left over.
 */
#include "screen/screen_service.h"

namespace kestrel::screen {

ScreenService::ScreenService(Display& display, Keyboard& keyboard, Clock& clock, FileSource& files)
    : display_(display),
      keyboard_(keyboard),
      clock_(clock),
      help_(files, canvas_, windows_, *this) {}

void ScreenService::refresh() {
  display_.present(canvas_.cells(), canvas_.cursor());
}

Window& ScreenService::open_screen(const ScreenDef& def) {
  Window& w = windows_.open(def, canvas_);
  help_.follow_windows();
  return w;
}

void ScreenService::close_screen() {
  windows_.close(canvas_);
  help_.follow_windows();
}

void ScreenService::show_fields(int first, int last) {
  if (Window* w = windows_.top()) w->show_fields(canvas_, first, last);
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

void ScreenService::set_num_lock(bool on) {
  keyboard_.set_num_lock(on);
}

DayNumber ScreenService::today() {
  return clock_.today();
}

void ScreenService::set_idle(std::function<void()> idle, int interval) {
  idle_ = std::move(idle);
  idle_interval_ = interval > 0 ? interval : 18;
}

// The old flag is saved before it is set and put back on any exit, so a nested call leaves it on
// for the outer one and a ProgramEnd thrown during the wait resets it too.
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
        // Counted from the end of the idle procedure, so a slow one does not run again at once.
        next_idle = clock_.ticks() + idle_interval_;
        continue;
      }
      // Ticks to milliseconds at 18.2 a second, rounded up: 18 ticks give 989 + 1 = 990.
      const auto wait = idle_ && !idle_held_
                            ? std::chrono::milliseconds((next_idle - now) * 10000 / 182 + 1)
                            : std::chrono::milliseconds(1000);
      key = keyboard_.read(wait);
    }
    if (*key == keys::kCtrlBreak && !in_stop_box_) {
      stop_box("Ctrl-Break");
      continue;
    }
    // With no help topic, F1 goes to the caller like other keys.
    if ((*key == keys::kF1 || *key == keys::kShiftF1) && !help_.topic().empty()) {
      help_.show();
      continue;
    }
    if (Window* w = windows_.top()) w->entry().last_key = *key;
    return *key;
  }
}

}  // namespace kestrel::screen
