#include "screen/text_edit.h"

#include <algorithm>

namespace kestrel::screen {

using namespace keys;

bool TextEdit::type(char ch, bool insert) {
  if (pos >= width) return false;
  if (!insert) {
    text[pos++] = ch;
    return true;
  }
  if (text.back() != ' ') return false;  // would push a character off the end
  text.insert(pos, 1, ch);
  text.pop_back();
  ++pos;
  return true;
}

// After the last character that is not blank (on the last cell at most).
std::size_t TextEdit::end_of_text() const {
  const auto e = text.find_last_not_of(' ');
  return e == std::string::npos ? 0 : std::min(e + 1, width - 1);
}

bool TextEdit::edit(Key key) {
  switch (key) {
    case kLeft:
      if (pos > 0) --pos;
      return true;
    case kRight:
      if (pos + 1 < width) ++pos;
      return true;
    case kHome:
      pos = 0;
      return true;
    case kEnd:
      pos = end_of_text();
      return true;
    case kCtrlRight: {  // the start of the next word
      std::size_t p = pos;
      while (p < width && text[p] != ' ')
        ++p;
      while (p < width && text[p] == ' ')
        ++p;
      pos = p < width ? p : end_of_text();
      return true;
    }
    case kCtrlLeft: {  // the start of this word or the one before
      std::size_t p = pos;
      while (p > 0 && text[p - 1] == ' ')
        --p;
      while (p > 0 && text[p - 1] != ' ')
        --p;
      pos = p;
      return true;
    }
    case kTab:
      pos = std::min((pos / 8 + 1) * 8, width - 1);
      return true;
    case kShiftTab:
      pos = pos == 0 ? 0 : (pos - 1) / 8 * 8;
      return true;
    case kBackspace:
      if (pos > 0) {
        text.erase(--pos, 1);
        text.push_back(' ');
      }
      return true;
    case kDel:
      text.erase(pos, 1);
      text.push_back(' ');
      return true;
    case kCtrlEnd:
      std::fill(text.begin() + static_cast<long>(pos), text.end(), ' ');
      return true;
    case kCtrlHome:
      std::fill(text.begin(), text.end(), ' ');
      pos = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace kestrel::screen
