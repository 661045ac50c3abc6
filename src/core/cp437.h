#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Code page 437, the character set of every cell, record text and report byte. The
// control codes 1-31 and 127 stand for their display glyphs (24 is an up arrow, 25 a down
// arrow), as they appear on a PC text display.
namespace kestrel {

inline constexpr std::uint8_t kArrowUp = 24;
inline constexpr std::uint8_t kArrowDown = 25;

// The Unicode character of a code page 437 byte. Code 0 maps to U+0000.
[[nodiscard]] char32_t cp437_to_unicode(std::uint8_t code);

// The glyph of a code as UTF-8 for a terminal; code 0 shows as a blank.
[[nodiscard]] std::string_view cp437_glyph_utf8(std::uint8_t code);

// The code whose glyph is ch, or nothing when code page 437 has no such character.
[[nodiscard]] std::optional<std::uint8_t> unicode_to_cp437(char32_t ch);

// Converts a whole code page 437 byte string to UTF-8 (code 0 as a blank).
[[nodiscard]] std::string cp437_to_utf8(std::string_view cp437);

// The character that starts at utf8[*i] (i < size), *i moved past it; false, *i moved
// one byte, for a byte that starts no well-formed sequence. Well-formed is the shortest
// form of a Unicode scalar value: overlong forms, surrogates (U+D800-U+DFFF) and values
// beyond U+10FFFF are not UTF-8. Every decoder of UTF-8 in the program uses this one.
[[nodiscard]] bool next_utf8(std::string_view utf8, std::size_t* i, char32_t* ch);

// Converts UTF-8 text to code page 437; characters without a code and malformed bytes
// become '?'.
[[nodiscard]] std::string utf8_to_cp437(std::string_view utf8);

// Converts UTF-8 text to code page 437 with nothing replaced: nothing when a byte sequence
// is not UTF-8 (*bad is then U+FFFD) or a character has no code (*bad is that character).
[[nodiscard]] std::optional<std::string> utf8_to_cp437_exact(std::string_view utf8, char32_t* bad);

}  // namespace kestrel
