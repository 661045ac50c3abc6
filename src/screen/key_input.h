#pragma once

#include "core/date.h"
#include "platform/keys.h"

// What the parts of the screen that read keys need of the station besides the cells:
// keys through its wait (the idle procedure, Ctrl-Break and help handled on the way),
// the bell, NumLock and today's date.
namespace kestrel::screen {

class KeyInput {
 public:
  virtual keys::Key wait_key() = 0;
  virtual void beep() = 0;
  virtual void set_num_lock(bool on) = 0;
  [[nodiscard]] virtual DayNumber today() = 0;

 protected:
  ~KeyInput() = default;
};

}  // namespace kestrel::screen
