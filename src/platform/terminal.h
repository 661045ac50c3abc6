#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/display.h"
#include "platform/key_decoder.h"
#include "platform/terminal_output.h"

// The real terminal: the alternate screen in raw mode, the display drawn by the
// renderer in one write per refresh, keys decoded from standard input. It asks the
// terminal whether it speaks the kitty keyboard protocol and turns that on, or else
// xterm's modifyOtherKeys (the Linux console is asked for neither), and restores the
// terminal when it is destroyed, on SIGTERM, SIGHUP, SIGINT and SIGQUIT, on a crash signal
// and around a stop (Ctrl-Z, or SIGTSTP taken at the next key wait). It stops only where
// a shell can continue it (else Ctrl-Z beeps) and takes the terminal back on SIGCONT.
// A terminal smaller than 80 x 25 shows a notice instead of the screen until it is resized.
// While it runs, xterm's Alt sends ESC before the key (its "meta sends escape" mode,
// DECSET 1036, saved and restored), and text is drawn and read in the locale's set.
namespace kestrel::platform {

// What the program makes of the terminal TERM names.
enum class TerminalType {
  kUnusable,      // TERM unset, empty or "dumb": no cursor addressing; refused
  kLinuxConsole,  // "linux": knows no extended keyboard protocol, sends its own keys
  kOther,         // asked for the kitty keyboard protocol, else modifyOtherKeys
};
[[nodiscard]] TerminalType terminal_type(const char* term);

// The ids of a process that decide whether a stop of it can be undone.
struct ProcessIds {
  long pid = 0;
  long parent = 0;
  long group = 0;
  long session = 0;
};
// The ids of a process by its pid; nothing when they cannot be read.
using ProcessLookup = std::function<std::optional<ProcessIds>(long pid)>;

// Whether a job-control shell can continue this process after it stops: its process
// group is not the session leader's and is not orphaned, that is the nearest ancestor
// outside the group is in the same session (the shell that put the group in the
// foreground). Started by `exec`, as a pane's or an ssh session's command, or under a
// shell without job control, nobody could continue it.
[[nodiscard]] bool stop_is_resumable(const ProcessIds& self, const ProcessLookup& lookup);
// This process's ids, and those of another one (read from /proc).
[[nodiscard]] ProcessIds own_process_ids();
[[nodiscard]] std::optional<ProcessIds> process_ids(long pid);

// The lines of the notice a terminal of cols x rows gets that is too small, wrapped at
// the blanks between words to its width and cut to its height; inside tmux it says how
// to make room for tmux's status line.
[[nodiscard]] std::vector<std::string> size_notice(int cols, int rows, bool in_tmux);

class Terminal final : public Display, public Keyboard {
 public:
  // How long the terminal has to answer the keyboard protocol query: a terminal that
  // never answers costs the start this much, short enough to go unnoticed; an answer
  // that comes later is taken out of the keys all the same.
  static constexpr std::chrono::milliseconds kQueryWait{100};

  // Takes over the terminal on the given descriptors for the terminal type `term` (the
  // value of TERM). Throws std::runtime_error, before it touches anything, for a terminal
  // that cannot show the screen, and when the descriptors are not a terminal. Text is
  // drawn and read in `charset`, by default the one of the environment's locale.
  explicit Terminal(const char* term, int in_fd = 0, int out_fd = 1,
                    const TerminalCharset& charset = TerminalCharset::for_locale());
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
  void choose_keyboard_protocol();
  void check_size();
  void after_signal();
  bool suspend();
  std::optional<keys::Key> take(std::optional<keys::Key> k);

  int in_;
  int out_;
  KeyDecoder decoder_;
  TerminalRenderer renderer_;
  CellBuffer last_cells_{};
  CursorState last_cursor_;
  bool have_cells_ = false;
  bool too_small_ = false;
  Clock::time_point last_peek_poll_{};  // peek: when the terminal was last polled
};

}  // namespace kestrel::platform
