/*
 * Turns a key code into text: a switch names the codes that have a word of their own, then range
 * checks build the other names from the code's offset in its range.
 */
#include "platform/keys.h"

namespace kestrel::keys {

std::string key_name(Key k) {
  switch (k) {
    case kNone:
      return "none";
    case kBackspace:
      return "Backspace";
    case kTab:
      return "Tab";
    case kEnter:
      return "Enter";
    case kEsc:
      return "Esc";
    case kUp:
      return "Up";
    case kDown:
      return "Down";
    case kLeft:
      return "Left";
    case kRight:
      return "Right";
    case kHome:
      return "Home";
    case kEnd:
      return "End";
    case kPgUp:
      return "PgUp";
    case kPgDn:
      return "PgDn";
    case kIns:
      return "Ins";
    case kDel:
      return "Del";
    case kShiftTab:
      return "Shift-Tab";
    case kCtrlLeft:
      return "Ctrl-Left";
    case kCtrlRight:
      return "Ctrl-Right";
    case kCtrlHome:
      return "Ctrl-Home";
    case kCtrlEnd:
      return "Ctrl-End";
    case kCtrlPgUp:
      return "Ctrl-PgUp";
    case kCtrlPgDn:
      return "Ctrl-PgDn";
    case kCtrlEnter:
      return "Ctrl-Enter";
    case kCtrlEsc:
      return "Ctrl-Esc";
    case kCtrlBreak:
      return "Ctrl-Break";
    case kShiftF1:
      return "Shift-F1";
    case kGreyMinus:
      return "Grey-";
    case kGreyPlus:
      return "Grey+";
    case kForeignChar:
      return "a character outside code page 437";
    default:
      break;
  }
  if (k >= kF1 && k < kF1 + 10) return "F" + std::to_string(k - kF1 + 1);
  // Alt-X is kAltA + 23, and 'A' + 23 gives 'X'.
  if (k >= kAltA && k < kAltA + 26) return std::string("Alt-") + static_cast<char>('A' + k - kAltA);
  // The switch has already taken 8, 9 and 13, so Ctrl-H, Ctrl-I and Ctrl-M never get here; 24
  // gives Ctrl-X.
  if (k >= 1 && k <= 26) return std::string("Ctrl-") + static_cast<char>('A' + k - 1);
  // The code page 437 byte is copied unconverted, so above 127 the name is not UTF-8.
  if (is_character(k)) return std::string("'") + static_cast<char>(k) + "'";
  // Codes outside every range, such as 28 to 31, still get a distinct name.
  return "key " + std::to_string(k);
}

}  // namespace kestrel::keys
