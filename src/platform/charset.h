#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The character set the terminal speaks, as the locale names it (LC_ALL, LC_CTYPE, LANG):
// UTF-8, or an 8-bit set such as ISO-8859-1, or plain ASCII (the C locale). The display is
// code page 437; in UTF-8 every glyph is sent as it is. In an 8-bit set a glyph is sent as
// that set's byte where it has one; the line and block characters are drawn in the
// terminal's line-drawing set (the DEC special graphics, selected by ESC ( 0), and what
// neither holds as a near ASCII look-alike, so that no box ever turns into '?'. Typed
// bytes are read in the same set.
namespace kestrel::platform {

class TerminalCharset {
 public:
  // What one code page 437 code is sent as in an 8-bit set.
  struct Glyph {
    char byte = '?';
    bool line_drawing = false;  // a character of the DEC special graphics set
  };

  // UTF-8.
  TerminalCharset() = default;
  // The set of a codeset name as the C library names it ("UTF-8", "ISO-8859-1",
  // "ANSI_X3.4-1968"); a name the system cannot convert is taken as ASCII.
  [[nodiscard]] static TerminalCharset for_codeset(std::string_view codeset);
  // The set of a locale ("" is the one the environment names). A locale the system does
  // not have is judged by its name: UTF-8 where it says so, else ASCII.
  [[nodiscard]] static TerminalCharset for_locale(const char* name = "");

  [[nodiscard]] bool is_utf8() const { return utf8_; }
  [[nodiscard]] const std::string& codeset() const { return codeset_; }
  // The Unicode character of a typed byte 0x80-0xFF in an 8-bit set; 0 when the set has
  // none there.
  [[nodiscard]] char32_t byte_to_unicode(std::uint8_t byte) const { return unicode_[byte]; }
  // How a code page 437 code is sent in an 8-bit set.
  [[nodiscard]] Glyph glyph(std::uint8_t code) const { return glyphs_[code]; }

 private:
  bool utf8_ = true;
  std::string codeset_ = "UTF-8";
  std::array<char32_t, 256> unicode_{};
  std::array<Glyph, 256> glyphs_{};
};

}  // namespace kestrel::platform
