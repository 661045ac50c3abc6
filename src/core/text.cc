/*
 * Cuts, pads, trims and upper-cases blank-padded strings, and escapes text for a terminal. The
 * functions keep no state between calls. Those that return a string_view return a part of the
 * caller's bytes, which must outlive it; the others build a new string or, in store_string, fill
 * the caller's field in place.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kestrel {

std::string clip_pad(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, std::min(text.size(), n)));
  out.resize(n, ' ');
  return out;
}

void store_string(char* field, std::size_t n, std::string_view text) {
  const std::size_t len = std::min(text.size(), n);
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (len > 0) std::memcpy(field, text.data(), len);
  std::memset(field + len, ' ', n - len);
}

std::string_view trim_right(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view trim_left(std::string_view text) {
  const auto start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view trim(std::string_view text) {
  return trim_left(trim_right(text));
}

std::string centre(std::string_view text, std::size_t w) {
  const std::string_view core = trim(text.substr(0, std::min(text.size(), w)));
  // With w = 7 and two characters left, (7 - 2 + 1) / 2 puts 3 blanks before them and the resize
  // adds 2 after.
  std::string out((w - core.size() + 1) / 2, ' ');
  out.append(core);
  out.resize(w, ' ');
  return out;
}

char to_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = to_upper(c);
  return out;
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F)
        escape(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence that starts here (0: none).
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      ok = (t & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
      cp = cp << 6 | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8; U+0080-U+009F
    // are the C1 controls.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0xA0))
      ok = false;
    if (!ok) {
      // Only the lead byte is escaped; the scan resumes at the very next byte, so a valid
      // character after a broken start is kept.
      escape(c);
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace kestrel
