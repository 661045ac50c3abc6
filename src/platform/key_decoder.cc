#include "platform/key_decoder.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/cp437.h"

namespace kestrel::platform {

using namespace keys;

namespace {

constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

// Parameters of a CSI sequence: "1;5" -> {1, 5}; sub-parameters after ':' are dropped.
std::vector<int> parameters(std::string_view p) {
  std::vector<int> out;
  int value = 0;
  bool any = false, skipping = false;
  for (char c : p) {
    if (c == ';') {
      out.push_back(any ? value : 0);
      value = 0, any = false, skipping = false;
    } else if (c == ':') {
      skipping = true;
    } else if (c >= '0' && c <= '9' && !skipping) {
      value = value * 10 + (c - '0');
      if (value > 100000) value = 100000;
      any = true;
    }
  }
  out.push_back(any ? value : 0);
  return out;
}

// A key looked up in a table of the bytes or numbers that stand for it; kNone when the
// table lacks it.
template <typename Code, std::size_t N>
Key look_up(const std::pair<Code, Key> (&table)[N], Code code) {
  for (const auto& [c, k] : table) {
    if (c == code) return k;
  }
  return kNone;
}

// The keys of the number in CSI n ~ (VT220 style: the editing keys and F1-F10; F11 is
// Shift-F1, as is the Linux console's 25).
constexpr std::pair<int, Key> kTildeKeys[] = {
    {1, kHome}, {7, kHome}, {2, kIns},  {3, kDel},   {4, kEnd},      {8, kEnd},      {5, kPgUp},
    {6, kPgDn}, {11, f(1)}, {12, f(2)}, {13, f(3)},  {14, f(4)},     {15, f(5)},     {17, f(6)},
    {18, f(7)}, {19, f(8)}, {20, f(9)}, {21, f(10)}, {23, kShiftF1}, {25, kShiftF1},
};

// The keys of the final letter of a CSI sequence, which SS3 sequences end in too: the
// cursor keys, Home and End, F1-F4.
constexpr std::pair<char, Key> kLetterKeys[] = {
    {'A', kUp},  {'B', kDown}, {'C', kRight}, {'D', kLeft}, {'H', kHome},
    {'F', kEnd}, {'P', f(1)},  {'Q', f(2)},   {'R', f(3)},  {'S', f(4)},
};

// The keypad's keys in application mode, which only SS3 sequences send.
constexpr std::pair<char, Key> kKeypadKeys[] = {{'M', kEnter}, {'m', kGreyMinus}, {'k', kGreyPlus}};

// Whether a key code of modifyOtherKeys or the kitty protocol is one of ours: a printable
// ASCII character or a Ctrl-letter (1-26); the other control codes are no keys.
bool protocol_key(int code) {
  return (code >= 0x20 && code < 0x7f) || (code >= 1 && code <= 26);
}

// The key of a typed character by its code page 437 code. A character whose code lies
// below 0x80 but is not ASCII (the glyphs of the control codes, such as the section sign
// at 21) would be taken for a control key: it is rejected like one the set lacks.
Key typed_code(std::optional<std::uint8_t> code) {
  return code && *code >= 0x80 ? *code : kForeignChar;
}

}  // namespace

Key with_modifiers(Key base, int modifier) {
  const int m = modifier > 1 ? modifier - 1 : 0;
  const bool shift = m & kShift, alt = m & kAlt, ctrl = m & kCtrl;
  switch (base) {
    case kLeft:
      return ctrl || alt ? kCtrlLeft : kLeft;
    case kRight:
      return ctrl || alt ? kCtrlRight : kRight;
    case kHome:
      return ctrl || alt ? kCtrlHome : kHome;
    case kEnd:
      return ctrl || alt ? kCtrlEnd : kEnd;
    case kPgUp:
      return ctrl || alt ? kCtrlPgUp : kPgUp;
    case kPgDn:
      return ctrl || alt ? kCtrlPgDn : kPgDn;
    case kTab:
      return shift ? kShiftTab : kTab;
    case kEnter:
      return ctrl || alt ? kCtrlEnter : kEnter;
    case kEsc:
      return ctrl ? kCtrlEsc : kEsc;
    default:
      break;
  }
  if (base == kF1 && shift) return kShiftF1;
  // Ctrl with a letter is that control character, as the terminal sends it without a
  // keyboard protocol; those that are chords are the keys they stand for.
  if (ctrl && ((base >= 'a' && base <= 'z') || (base >= 'A' && base <= 'Z'))) {
    const char letter = static_cast<char>(base | 0x20);
    return letter == 'c'   ? kCtrlBreak
           : letter == 'j' ? kCtrlEnter
           : letter == 'x' ? keys::alt('x')
                           : keys::ctrl(letter);
  }
  if (base >= 'a' && base <= 'z') {
    if (alt) return keys::alt(static_cast<char>(base));
    return shift ? base - 'a' + 'A' : base;
  }
  if (base >= 'A' && base <= 'Z') {
    if (alt) return keys::alt(static_cast<char>(base));
    return base;
  }
  if (ctrl && base == ']') return kCtrlEsc;
  return base;
}

KeyDecoder::KeyDecoder(const TerminalCharset& charset) : utf8_(charset.is_utf8()) {
  for (int b = 0x80; b <= 0xFF; ++b)
    high_[static_cast<std::size_t>(b - 0x80)] =
        charset.byte_to_unicode(static_cast<std::uint8_t>(b));
}

void KeyDecoder::feed(std::string_view bytes, Clock::time_point now) {
  // An ESC or a character start that waited out its timeout is decided first, whatever
  // comes after it now.
  decode(now);
  if (buffer_.empty()) pending_since_ = now;
  last_feed_ = now;
  buffer_.append(bytes);
  // A burst of input beyond any sane sequence is cut, so that garbage cannot pile up.
  if (buffer_.size() > 4096) buffer_.erase(0, buffer_.size() - 4096);
}

std::optional<Clock::time_point> KeyDecoder::deadline() const {
  if (buffer_.empty()) return std::nullopt;
  return pending_since_ + kEscTimeout;
}

void KeyDecoder::decode(Clock::time_point now) {
  while (!buffer_.empty()) {
    const bool timed_out = now >= pending_since_ + kEscTimeout;
    Key key = kNone;
    const std::size_t used = decode_one(timed_out, &key);
    if (used == 0) break;
    buffer_.erase(0, used);
    // What is left came with the last read at the latest.
    pending_since_ = last_feed_;
    if (key != kNone) ready_.push_back(key);
  }
}

std::optional<Key> KeyDecoder::next(Clock::time_point now) {
  decode(now);
  if (ready_.empty()) return std::nullopt;
  const Key k = ready_.front();
  ready_.pop_front();
  return k;
}

std::optional<Key> KeyDecoder::peek(Clock::time_point now) {
  decode(now);
  if (ready_.empty()) return std::nullopt;
  return ready_.front();
}

std::size_t KeyDecoder::decode_one(bool timed_out, Key* key) {
  const auto b = static_cast<unsigned char>(buffer_[0]);
  if (b == 0x1b) return decode_escape(timed_out, key);
  switch (b) {
    case 0x7f:
    case 0x08:
      *key = kBackspace;
      return 1;
    case 0x0d:
      *key = kEnter;
      return 1;
    case 0x0a:
      *key = kCtrlEnter;
      return 1;  // Ctrl-J
    case 0x09:
      *key = kTab;
      return 1;
    case 0x03:
      *key = kCtrlBreak;
      return 1;  // Ctrl-C
    case 0x1d:
      *key = kCtrlEsc;
      return 1;  // Ctrl-]
    case 0x18:
      *key = alt('x');
      return 1;  // Ctrl-X
    default:
      break;
  }
  if (b < 0x20) {
    *key = b <= 26 ? static_cast<Key>(b) : kNone;
    return 1;
  }
  if (b < 0x80) {
    *key = b;
    return 1;
  }
  if (!utf8_) {  // an 8-bit set: one byte, one character
    const char32_t u = high_[b - 0x80];
    const std::optional<std::uint8_t> code = u == 0 ? std::nullopt : unicode_to_cp437(u);
    *key = typed_code(code);
    return 1;
  }
  return decode_utf8(timed_out, key);
}

std::size_t KeyDecoder::decode_utf8(bool timed_out, Key* key) const {
  // The shortest forms only: the first byte bounds the second (no overlong forms, no
  // surrogates, nothing past U+10FFFF). A byte that cannot start a character, or a start
  // whose next byte does not continue it, is one rejected key; the next byte stays for
  // the next key, so that a lone Latin-1 byte never swallows the ESC after it.
  const auto b = static_cast<unsigned char>(buffer_[0]);
  std::size_t len = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t ch = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, ch = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, ch = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, ch = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    *key = kForeignChar;
    return 1;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= buffer_.size()) {  // the rest may still come
      if (!timed_out) return 0;
      *key = kForeignChar;
      return i;
    }
    const auto c = static_cast<unsigned char>(buffer_[i]);
    if (c < low || c > high) {
      *key = kForeignChar;
      return i;
    }
    low = 0x80, high = 0xBF;
    ch = ch << 6 | (c & 0x3F);
  }
  *key = typed_code(unicode_to_cp437(ch));
  return len;
}

namespace {

// modifyOtherKeys: CSI 27;mod;key~ (ps holds at least three parameters).
Key modify_other_key(const std::vector<int>& ps) {
  const int code = ps[2];
  return code == 13           ? with_modifiers(kEnter, ps[1])
         : code == 27         ? with_modifiers(kEsc, ps[1])
         : code == 9          ? with_modifiers(kTab, ps[1])
         : protocol_key(code) ? with_modifiers(code, ps[1])
                              : kNone;
}

// The kitty keyboard protocol: CSI code;mod u. Backspace takes no modifier.
Key kitty_key(int code, int mod) {
  const Key k = code == 13                   ? kEnter
                : code == 27                 ? kEsc
                : code == 9                  ? kTab
                : (code == 127 || code == 8) ? kBackspace
                : protocol_key(code)         ? code
                                             : kNone;
  return k == kNone || k == kBackspace ? k : with_modifiers(k, mod);
}

// The key of a whole CSI sequence by its final byte and its parameters.
Key csi_key(char final, std::string_view params) {
  const std::vector<int> ps = parameters(params);
  const int mod = ps.size() >= 2 ? ps[1] : 1;
  Key base = kNone;
  switch (final) {
    case 'Z':
      return kShiftTab;
    case '~':
      if (ps[0] == 27 && ps.size() >= 3) return modify_other_key(ps);
      base = look_up(kTildeKeys, ps[0]);
      break;
    case 'u':
      return kitty_key(ps[0], mod);
    default:
      base = look_up(kLetterKeys, final);
  }
  return base == kNone ? kNone : with_modifiers(base, mod);
}

// ESC and one more byte that starts no sequence: that key with Alt; the bytes used.
std::size_t alt_key(unsigned char c, Key* key) {
  if (c == 0x0d) {
    *key = kCtrlEnter;  // Alt-Enter
    return 2;
  }
  if (c >= 0x20 && c < 0x7f) {
    *key = with_modifiers(c, 1 + kAlt);
    return 2;
  }
  // ESC before another ESC (Esc pressed twice, delivered in one read), a control key or
  // a byte of text: the Esc key, and the rest decoded on its own.
  *key = kEsc;
  return 1;
}

}  // namespace

std::size_t KeyDecoder::decode_escape(bool timed_out, Key* key) {
  if (buffer_.size() == 1) {
    if (!timed_out) return 0;
    *key = kEsc;
    return 1;
  }
  switch (buffer_[1]) {
    case '[':
      if (buffer_.size() > 2 && buffer_[2] == '[') return decode_console_function(timed_out, key);
      return decode_csi(timed_out, key);
    case 'O':
      return decode_ss3(timed_out, key);
    default:
      return alt_key(static_cast<unsigned char>(buffer_[1]), key);
  }
}

std::size_t KeyDecoder::decode_csi(bool timed_out, Key* key) {
  // CSI: parameter and intermediate bytes (0x20-0x3F), then a final byte 0x40-0x7E.
  // Any other byte (an ESC, a control key, text) cuts the sequence short: what came
  // before it is dropped and the byte starts the next key.
  const auto body = [](char c) { return c >= 0x20 && c < 0x40; };
  std::size_t i = 2;
  while (i < buffer_.size() && body(buffer_[i]))
    ++i;
  constexpr std::size_t kLongest = 64;  // longer ones are not sequences of ours
  if (i >= buffer_.size()) {
    if (!timed_out && i <= kLongest) return 0;
    *key = kNone;  // cut short: dropped
    return buffer_.size();
  }
  if (buffer_[i] < 0x40 || buffer_[i] > 0x7e) {
    *key = kNone;
    return i;
  }
  if (i > kLongest) {
    *key = kNone;
    return i + 1;
  }
  const char final = buffer_[i];
  const std::string_view p = std::string_view(buffer_).substr(2, i - 2);
  // Answers to the program's queries start with '?': noted, never keys.
  if (!p.empty() && p.front() == '?' && (final == 'u' || final == 'c')) {
    (final == 'u' ? replies_.keyboard_flags : replies_.device_attributes) = true;
    *key = kNone;
    return i + 1;
  }
  *key = csi_key(final, p);
  return i + 1;
}

std::size_t KeyDecoder::decode_console_function(bool timed_out, Key* key) {
  // The Linux console's F1-F5: ESC [ [ A ... ESC [ [ E.
  if (buffer_.size() < 4) {
    *key = kNone;
    return timed_out ? buffer_.size() : 0;
  }
  const char c = buffer_[3];
  *key = (c >= 'A' && c <= 'E') ? f(c - 'A' + 1) : kNone;
  return c >= 0x20 && c < 0x7f ? 4 : 3;
}

std::size_t KeyDecoder::decode_ss3(bool timed_out, Key* key) {
  if (buffer_.size() < 3) {
    *key = kNone;
    return timed_out ? buffer_.size() : 0;
  }
  const char c = buffer_[2];
  if (c < 0x20 || c >= 0x7f) {  // cut short, as a CSI sequence is
    *key = kNone;
    return 2;
  }
  const Key letter = look_up(kLetterKeys, c);
  *key = letter != kNone ? letter : look_up(kKeypadKeys, c);
  return 3;
}

}  // namespace kestrel::platform
