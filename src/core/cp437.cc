/*
 * Converts text between code page 437 and Unicode, with UTF-8 as the outside form. One table,
 * indexed by code, is the source for both directions: a table of ready-made UTF-8 glyphs serves
 * output, and a copy sorted by character serves lookups from Unicode. Both are built on first use
 * and not changed afterwards. Incoming UTF-8 goes through a strict decoder one character at a time
 * and then through the sorted table. Callers choose between a conversion that puts '?' for what it
 * cannot convert and one that stops and reports the character.
 */
#include "core/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kestrel {
namespace {

// The index is the code: entry 201 (0xC9) is U+2554, the double top left corner. Codes 1 to 31 and
// 127 stand for their graphic symbols, not for control characters, so a line feed (U+000A) has no
// code here.
constexpr std::array<char32_t, 256> kUnicode = {
    U'\u0000', U'\u263A', U'\u263B', U'\u2665',
    U'\u2666', U'\u2663', U'\u2660', U'\u2022',  // 0-7
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642',
    U'\u2640', U'\u266A', U'\u266B', U'\u263C',  // 8-15
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C',
    U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',  // 16-23
    U'\u2191', U'\u2193', U'\u2192', U'\u2190',
    U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',  // 24-31
    U' ',      U'!',      U'"',      U'#',
    U'$',      U'%',      U'&',      U'\u0027',  // 32-39
    U'(',      U')',      U'*',      U'+',
    U',',      U'-',      U'.',      U'/',  // 40-47
    U'0',      U'1',      U'2',      U'3',
    U'4',      U'5',      U'6',      U'7',  // 48-55
    U'8',      U'9',      U':',      U';',
    U'<',      U'=',      U'>',      U'?',  // 56-63
    U'@',      U'A',      U'B',      U'C',
    U'D',      U'E',      U'F',      U'G',  // 64-71
    U'H',      U'I',      U'J',      U'K',
    U'L',      U'M',      U'N',      U'O',  // 72-79
    U'P',      U'Q',      U'R',      U'S',
    U'T',      U'U',      U'V',      U'W',  // 80-87
    U'X',      U'Y',      U'Z',      U'[',
    U'\u005C', U']',      U'^',      U'_',  // 88-95
    U'`',      U'a',      U'b',      U'c',
    U'd',      U'e',      U'f',      U'g',  // 96-103
    U'h',      U'i',      U'j',      U'k',
    U'l',      U'm',      U'n',      U'o',  // 104-111
    U'p',      U'q',      U'r',      U's',
    U't',      U'u',      U'v',      U'w',  // 112-119
    U'x',      U'y',      U'z',      U'{',
    U'|',      U'}',      U'~',      U'\u2302',  // 120-127
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2',
    U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',  // 128-135
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF',
    U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',  // 136-143
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4',
    U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',  // 144-151
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2',
    U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',  // 152-159
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA',
    U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',  // 160-167
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD',
    U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',  // 168-175
    U'\u2591', U'\u2592', U'\u2593', U'\u2502',
    U'\u2524', U'\u2561', U'\u2562', U'\u2556',  // 176-183
    U'\u2555', U'\u2563', U'\u2551', U'\u2557',
    U'\u255D', U'\u255C', U'\u255B', U'\u2510',  // 184-191
    U'\u2514', U'\u2534', U'\u252C', U'\u251C',
    U'\u2500', U'\u253C', U'\u255E', U'\u255F',  // 192-199
    U'\u255A', U'\u2554', U'\u2569', U'\u2566',
    U'\u2560', U'\u2550', U'\u256C', U'\u2567',  // 200-207
    U'\u2568', U'\u2564', U'\u2565', U'\u2559',
    U'\u2558', U'\u2552', U'\u2553', U'\u256B',  // 208-215
    U'\u256A', U'\u2518', U'\u250C', U'\u2588',
    U'\u2584', U'\u258C', U'\u2590', U'\u2580',  // 216-223
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0',
    U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',  // 224-231
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4',
    U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',  // 232-239
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264',
    U'\u2320', U'\u2321', U'\u00F7', U'\u2248',  // 240-247
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A',
    U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',  // 248-255
};

// Writes the bytes to out without a terminator and returns their number. ch must not exceed
// U+FFFF, as there is no four-byte form; out needs room for three bytes.
constexpr std::size_t utf8_encode(char32_t ch, char* out) {
  if (ch < 0x80) {
    out[0] = static_cast<char>(ch);
    return 1;
  }
  if (ch < 0x800) {
    out[0] = static_cast<char>(0xC0 | (ch >> 6));
    out[1] = static_cast<char>(0x80 | (ch & 0x3F));
    return 2;
  }
  // For example U+2554 gives E2 95 94: the top 4 bits, the middle 6 and the low 6.
  out[0] = static_cast<char>(0xE0 | (ch >> 12));
  out[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (ch & 0x3F));
  return 3;
}

// UTF-8 of every glyph, at most 3 bytes each (all of code page 437 lies in the BMP).
struct GlyphTable {
  // The fourth byte is never written by the encoder; length, not a terminator, says where a glyph
  // ends.
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<std::uint8_t, 256> length{};
};

GlyphTable make_glyphs() {
  GlyphTable t;
  for (std::size_t i = 0; i < 256; ++i) {
    // Code 0 is drawn as a space, so that output has a visible-width character and no NUL byte.
    // cp437_to_unicode still returns U+0000 for it.
    const char32_t ch = i == 0 ? U' ' : kUnicode[i];
    t.length[i] = static_cast<std::uint8_t>(utf8_encode(ch, t.bytes[i].data()));
  }
  return t;
}

const GlyphTable& glyphs() {
  static const GlyphTable table = make_glyphs();
  return table;
}

// (unicode, code) sorted by unicode, for the reverse lookup.
using Reverse = std::array<std::pair<char32_t, std::uint8_t>, 256>;

// Pairs compare by their first member, so sorting orders the table by character, as the binary
// search in unicode_to_cp437 requires.
Reverse make_reverse() {
  Reverse r{};
  for (std::size_t i = 0; i < 256; ++i)
    r[i] = {kUnicode[i], static_cast<std::uint8_t>(i)};
  std::sort(r.begin(), r.end());
  return r;
}

const Reverse& reverse() {
  static const Reverse table = make_reverse();
  return table;
}

}  // namespace

char32_t cp437_to_unicode(std::uint8_t code) {
  return kUnicode[code];
}

// The view points into the static table, so it stays valid after the call and needs no copy.
std::string_view cp437_glyph_utf8(std::uint8_t code) {
  const GlyphTable& t = glyphs();
  return {t.bytes[code].data(), t.length[code]};
}

// Pairing ch with 0, the lowest code, makes the search stop at the first entry for ch if there is
// one. Otherwise it stops at the next higher character or the end: U+00D7 lands on U+00DC, the
// comparison fails and the result is empty.
std::optional<std::uint8_t> unicode_to_cp437(char32_t ch) {
  const Reverse& r = reverse();
  const auto it = std::lower_bound(r.begin(), r.end(), std::pair<char32_t, std::uint8_t>{ch, 0});
  if (it == r.end() || it->first != ch) return std::nullopt;
  return it->second;
}

std::string cp437_to_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  // char may be signed, so the cast keeps codes from 128 up from turning into negative indexes.
  for (const char c : cp437)
    out.append(cp437_glyph_utf8(static_cast<std::uint8_t>(c)));
  return out;
}

// Decodes the character at *i, which must be less than the size of the text. On success *i moves
// past the whole sequence. On failure it moves by one byte, so a caller's loop always advances and
// can pick up again at the next valid character; *ch is then not to be used.
bool next_utf8(std::string_view utf8, std::size_t* i, char32_t* ch) {
  const auto b0 = static_cast<std::uint8_t>(utf8[*i]);
  // Stays 0 for a byte that cannot start a character, such as a stray continuation byte (0x80 to
  // 0xBF), and so marks it as an error below.
  std::size_t len = 0;
  char32_t least = 0;  // the smallest character that needs this many bytes
  if (b0 < 0x80) {
    *ch = b0;
    len = 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    *ch = b0 & 0x1Fu;
    len = 2;
    least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    *ch = b0 & 0x0Fu;
    len = 3;
    least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    *ch = b0 & 0x07u;
    len = 4;
    least = 0x10000;
  }
  // A sequence cut short by the end of the text fails here, before any byte past the end is read.
  bool ok = len > 0 && *i + len <= utf8.size();
  // Each continuation byte adds 6 bits: E2 95 94 starts as 0x2, becomes 0x95 and then 0x2554. The
  // loop ends at the first byte not of the form 10xxxxxx.
  for (std::size_t k = 1; ok && k < len; ++k) {
    const auto b = static_cast<std::uint8_t>(utf8[*i + k]);
    ok = (b & 0xC0) == 0x80;
    *ch = (*ch << 6) | (b & 0x3Fu);
  }
  // Only the shortest form is UTF-8, and only of a Unicode scalar value: an overlong
  // form ("\xC0\xAF" for '/'), a surrogate half or a value beyond U+10FFFF is not.
  ok = ok && *ch >= least && *ch <= 0x10FFFF && !(*ch >= 0xD800 && *ch <= 0xDFFF);
  *i += ok ? len : 1;
  return ok;
}

std::string utf8_to_cp437(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t ch = 0;
    const std::optional<std::uint8_t> code =
        next_utf8(utf8, &i, &ch) ? unicode_to_cp437(ch) : std::nullopt;
    out.push_back(code ? static_cast<char>(*code) : '?');
  }
  return out;
}

// Stops at the first character that cannot be converted and returns nothing of what came before
// it. *bad is written only then: U+FFFD for malformed UTF-8, otherwise the character that has no
// code. Empty input gives an empty string, not a failure.
std::optional<std::string> utf8_to_cp437_exact(std::string_view utf8, char32_t* bad) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t ch = 0;
    if (!next_utf8(utf8, &i, &ch)) {
      *bad = 0xFFFD;
      return std::nullopt;
    }
    const std::optional<std::uint8_t> code = unicode_to_cp437(ch);
    if (!code) {
      *bad = ch;
      return std::nullopt;
    }
    out.push_back(static_cast<char>(*code));
  }
  return out;
}

}  // namespace kestrel
