#pragma once

#include <memory>
#include <vector>

#include "screen/window.h"

// The open windows, newest last: the newest is the one field entry works on; closing it
// shows what lay under it again.
namespace kestrel::screen {

class WindowStack {
 public:
  Window& open(const ScreenDef& def, Canvas& canvas) {
    windows_.push_back(std::make_unique<Window>(def, canvas));
    return *windows_.back();
  }
  void close(Canvas& canvas) {
    if (windows_.empty()) return;
    windows_.back()->restore(canvas);
    windows_.pop_back();
  }
  // The newest window; nullptr when none is open.
  [[nodiscard]] Window* top() const { return windows_.empty() ? nullptr : windows_.back().get(); }

 private:
  std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace kestrel::screen
