#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/display.h"
#include "platform/key_decoder.h"
#include "platform/terminal_output.h"

// The real terminal: the alternate screen in raw mode, the display drawn by the
// renderer in one write per refresh, keys decoded from standard input. It asks for the
// kitty keyboard protocol and xterm's modifyOtherKeys (terminals that know neither
// ignore the requests) and restores the terminal when it is destroyed, on SIGTERM,
// SIGHUP, SIGINT and SIGQUIT, on a crash signal and around a stop (Ctrl-Z, SIGTSTP). A terminal
// smaller than 80 x 25 shows a notice instead of the screen until it is resized.
namespace kestrel::platform {

class Terminal final : public Display, public Keyboard {
 public:
  // Takes over the terminal on the given descriptors; throws std::runtime_error when
  // they are not a terminal.
  Terminal(int in_fd = 0, int out_fd = 1);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void present(const CellBuffer& cells, const CursorState& cursor) override;
  void beep() override;
  std::optional<keys::Key> read(std::chrono::milliseconds wait) override;
  std::optional<keys::Key> peek() override;

 private:
  void write_all(const std::string& bytes);
  void read_available(std::chrono::milliseconds wait);
  void check_size();
  void after_signal();
  void suspend();
  std::optional<keys::Key> take(std::optional<keys::Key> k);

  int in_;
  int out_;
  KeyDecoder decoder_;
  TerminalRenderer renderer_;
  CellBuffer last_cells_{};
  CursorState last_cursor_;
  bool have_cells_ = false;
  bool too_small_ = false;
};

}  // namespace kestrel::platform
