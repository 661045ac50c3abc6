#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keys.h"

// Turns the bytes a terminal sends into the program's key codes. Pure: bytes and the
// time they arrived go in, keys come out, so that "Esc alone" against "Alt-x" is decided
// by a timeout a test can give without sleeping. Understands xterm-style CSI and SS3
// sequences with Shift/Alt/Ctrl modifiers, the Linux console's function keys, xterm's
// modifyOtherKeys (CSI 27;mod;key~) and the kitty keyboard protocol (CSI key;mod u), and
// UTF-8 text (turned into code page 437). The terminal's answers to the program's queries
// (the kitty keyboard flags, CSI ? flags u, and the device attributes, CSI ? ... c) are
// never keys: they are noted and dropped.
//
// Chords for keys that a stock terminal cannot send:
//   Ctrl-Enter  Ctrl-J, or Alt-Enter          Ctrl-Esc    Ctrl-], or Alt-Esc
//   Ctrl-Break  Ctrl-C                        Ctrl-Home/End/Left/Right/PgUp/PgDn:
//   Shift-F1    F11                                       the same keys with Alt
namespace kestrel::platform {

using Clock = std::chrono::steady_clock;

// The answers to the terminal queries seen so far.
struct TerminalReplies {
  bool keyboard_flags = false;     // CSI ? flags u: the kitty keyboard protocol is there
  bool device_attributes = false;  // CSI ? ... c: the answer that ends every query
};

class KeyDecoder {
 public:
  // How long an ESC waits for the rest of a sequence before it counts as the Esc key.
  static constexpr std::chrono::milliseconds kEscTimeout{40};

  void feed(std::string_view bytes, Clock::time_point now);
  // The next key decoded, if any.
  [[nodiscard]] std::optional<keys::Key> next(Clock::time_point now);
  // The next key without taking it.
  [[nodiscard]] std::optional<keys::Key> peek(Clock::time_point now);
  // When a lone ESC turns into the Esc key (nothing when none is pending).
  [[nodiscard]] std::optional<Clock::time_point> deadline() const;
  // The answers decoded so far (they are decoded with the keys: feed, next and peek).
  [[nodiscard]] const TerminalReplies& replies() const { return replies_; }

 private:
  void decode(Clock::time_point now);
  // Decodes one key at the front of the buffer; the bytes used, 0 when more are needed.
  std::size_t decode_one(bool timed_out, keys::Key* key);
  std::size_t decode_escape(bool timed_out, keys::Key* key);

  std::string buffer_;
  Clock::time_point esc_since_{};
  Clock::time_point last_feed_{};
  std::deque<keys::Key> ready_;
  TerminalReplies replies_;
};

// The key for a base key and an xterm modifier parameter (1 + Shift 1, Alt 2, Ctrl 4):
// base is a character code, or one of the special keys.
[[nodiscard]] keys::Key with_modifiers(keys::Key base, int modifier);

}  // namespace kestrel::platform
