#pragma once

#include <string>

// The program's own key codes. Codes 1-255 are characters of code page 437 as typed (and
// the control characters the keyboard sends for Ctrl-letters); the special keys lie above.
namespace kestrel::keys {

using Key = int;

inline constexpr Key kNone = 0;
inline constexpr Key kBackspace = 8;
inline constexpr Key kTab = 9;
inline constexpr Key kEnter = 13;
inline constexpr Key kEsc = 27;

inline constexpr Key kSpecial = 0x100;
inline constexpr Key kUp = kSpecial + 1;
inline constexpr Key kDown = kSpecial + 2;
inline constexpr Key kLeft = kSpecial + 3;
inline constexpr Key kRight = kSpecial + 4;
inline constexpr Key kHome = kSpecial + 5;
inline constexpr Key kEnd = kSpecial + 6;
inline constexpr Key kPgUp = kSpecial + 7;
inline constexpr Key kPgDn = kSpecial + 8;
inline constexpr Key kIns = kSpecial + 9;
inline constexpr Key kDel = kSpecial + 10;
inline constexpr Key kShiftTab = kSpecial + 11;
inline constexpr Key kCtrlLeft = kSpecial + 12;
inline constexpr Key kCtrlRight = kSpecial + 13;
inline constexpr Key kCtrlHome = kSpecial + 14;
inline constexpr Key kCtrlEnd = kSpecial + 15;
inline constexpr Key kCtrlPgUp = kSpecial + 16;
inline constexpr Key kCtrlPgDn = kSpecial + 17;
inline constexpr Key kCtrlEnter = kSpecial + 18;
inline constexpr Key kCtrlEsc = kSpecial + 19;
inline constexpr Key kCtrlBreak = kSpecial + 20;
inline constexpr Key kShiftF1 = kSpecial + 21;
inline constexpr Key kGreyMinus = kSpecial + 22;  // '-' of the keypad
inline constexpr Key kGreyPlus = kSpecial + 23;
// A character typed that code page 437 cannot hold: no field uses it, so fields beep.
inline constexpr Key kForeignChar = kSpecial + 24;
inline constexpr Key kF1 = kSpecial + 0x20;  // F1 ... F10 follow
[[nodiscard]] constexpr Key f(int n) {
  return kF1 + n - 1;
}
inline constexpr Key kAltA = kSpecial + 0x40;  // Alt-A ... Alt-Z follow
[[nodiscard]] constexpr Key alt(char letter) {
  return kAltA + ((letter >= 'a' && letter <= 'z') ? letter - 'a' : letter - 'A');
}
// Ctrl-A ... Ctrl-Z are the control characters 1-26 (Ctrl-H is Backspace, Ctrl-I Tab,
// Ctrl-M Enter, as on the PC keyboard).
[[nodiscard]] constexpr Key ctrl(char letter) {
  return (letter >= 'a' && letter <= 'z') ? letter - 'a' + 1 : letter - 'A' + 1;
}

[[nodiscard]] constexpr bool is_character(Key k) {
  return k >= 32 && k <= 255;
}

// A readable name for test output: "Enter", "Ctrl-PgDn", "'a'".
[[nodiscard]] std::string key_name(Key k);

}  // namespace kestrel::keys
