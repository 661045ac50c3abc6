#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/charset.h"
#include "platform/keys.h"

// Turns the bytes a terminal sends into the program's key codes. Pure: bytes and the
// time they arrived go in, keys come out, so that "Esc alone" against "Alt-x" is decided
// by a timeout a test can give without sleeping. Understands xterm-style CSI and SS3
// sequences with Shift/Alt/Ctrl modifiers, the Linux console's function keys, xterm's
// modifyOtherKeys (CSI 27;mod;key~) and the kitty keyboard protocol (CSI key;mod u), and
// text in the terminal's character set (UTF-8, or an 8-bit set), turned into code page
// 437. Only the shortest form of a character is UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF); a byte sequence that is no character is one rejected key
// (kForeignChar, which fields beep at), and a sequence cut short never takes the bytes
// that follow it, such as the ESC of the next key. The terminal's answers to the
// program's queries (the kitty keyboard flags, CSI ? flags u, and the device attributes,
// CSI ? ... c) are never keys: they are noted and dropped. ESC ESC is two presses of Esc.
//
// Chords for keys that a stock terminal cannot send:
//   Ctrl-Enter  Ctrl-J, or Alt-Enter          Ctrl-Esc    Ctrl-]
//   Ctrl-Break  Ctrl-C                        Alt-X       Ctrl-X
//   Shift-F1    F11                           Ctrl-Home/End/Left/Right/PgUp/PgDn:
//                                                         the same keys with Alt
namespace kestrel::platform {

using Clock = std::chrono::steady_clock;

// The answers to the terminal queries seen so far.
struct TerminalReplies {
  bool keyboard_flags = false;     // CSI ? flags u: the kitty keyboard protocol is there
  bool device_attributes = false;  // CSI ? ... c: the answer that ends every query
};

class KeyDecoder {
 public:
  // How long an ESC waits for the rest of a sequence before it counts as the Esc key, and
  // the start of a UTF-8 character for its other bytes before it is rejected.
  static constexpr std::chrono::milliseconds kEscTimeout{40};

  // Text typed in UTF-8.
  KeyDecoder() = default;
  // Text typed in the given character set.
  explicit KeyDecoder(const TerminalCharset& charset);

  void feed(std::string_view bytes, Clock::time_point now);
  // The next key decoded, if any.
  [[nodiscard]] std::optional<keys::Key> next(Clock::time_point now);
  // The next key without taking it.
  [[nodiscard]] std::optional<keys::Key> peek(Clock::time_point now);
  // When a lone ESC turns into the Esc key, or the start of a character is rejected
  // (nothing when neither is pending).
  [[nodiscard]] std::optional<Clock::time_point> deadline() const;
  // The answers decoded so far (they are decoded with the keys: feed, next and peek).
  [[nodiscard]] const TerminalReplies& replies() const { return replies_; }

 private:
  void decode(Clock::time_point now);
  // Decodes one key at the front of the buffer; the bytes used, 0 when more are needed.
  std::size_t decode_one(bool timed_out, keys::Key* key);
  // ESC and what follows it: a CSI or SS3 sequence, the Linux console's function keys, a
  // key with Alt, or the Esc key alone.
  std::size_t decode_escape(bool timed_out, keys::Key* key);
  std::size_t decode_csi(bool timed_out, keys::Key* key);
  std::size_t decode_console_function(bool timed_out, keys::Key* key);
  std::size_t decode_ss3(bool timed_out, keys::Key* key);
  std::size_t decode_utf8(bool timed_out, keys::Key* key) const;

  bool utf8_ = true;
  std::array<char32_t, 128> high_{};  // an 8-bit set's characters of 0x80-0xFF (0: none)
  std::string buffer_;
  Clock::time_point pending_since_{};
  Clock::time_point last_feed_{};
  std::deque<keys::Key> ready_;
  TerminalReplies replies_;
};

// The key for a base key and an xterm modifier parameter (1 + Shift 1, Alt 2, Ctrl 4):
// base is a character code, or one of the special keys.
[[nodiscard]] keys::Key with_modifiers(keys::Key base, int modifier);

}  // namespace kestrel::platform
