#include "platform/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/cp437.h"

namespace kestrel::platform {
namespace {

// "utf8", "UTF-8", "utf_8": one name.
bool names_utf8(std::string_view name) {
  std::string squeezed;
  for (char c : name) {
    if (c != '-' && c != '_')
      squeezed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return squeezed.find("utf8") != std::string::npos;
}

// The DEC special graphics character of code page 437's shades, lines and blocks
// (0xB0-0xDF): single and double lines alike, the shades as the checkerboard, the full
// block as the solid block.
constexpr std::string_view kLines =
    "aaa"                                       // B0-B2 shades
    "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl"  // B3-DA lines and corners
    "0aaaa";                                    // DB-DF full and half blocks

// Further characters of the DEC set, for an 8-bit set that lacks them.
struct Pair {
  std::uint8_t code;
  char dec;
};
constexpr Pair kDecOthers[] = {
    {0x04, '`'}, {0x07, '~'}, {0x9C, '}'}, {0xE3, '{'}, {0xF1, 'g'}, {0xF2, 'z'},
    {0xF3, 'y'}, {0xF8, 'f'}, {0xF9, '~'}, {0xFA, '~'}, {0xFE, '0'},
};
// ASCII look-alikes of what neither holds: arrows and triangles, and the letters of
// 0x80-0xA5 without their accents.
constexpr Pair kAscii[] = {
    {0x10, '>'}, {0x11, '<'}, {0x12, '|'}, {0x18, '^'}, {0x19, 'v'}, {0x1A, '>'},
    {0x1B, '<'}, {0x1D, '-'}, {0x1E, '^'}, {0x1F, 'v'}, {0xF6, '/'}, {0xFF, ' '},
};
constexpr std::string_view kPlainLetters = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounN";

}  // namespace

TerminalCharset TerminalCharset::for_codeset(std::string_view codeset) {
  TerminalCharset cs;
  cs.codeset_ = std::string(codeset);
  if (names_utf8(codeset)) return cs;
  cs.utf8_ = false;
  for (std::uint8_t b = 0; b < 0x80; ++b)
    cs.unicode_[b] = b;
  // The bytes above ASCII one by one; a byte that starts a longer sequence (a multi-byte
  // set) or that the set leaves out has no character.
  const iconv_t cd = ::iconv_open("UTF-32LE", cs.codeset_.c_str());
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    for (std::size_t b = 0x80; b <= 0xFF; ++b) {
      char in = static_cast<char>(b);
      unsigned char out[8] = {};
      char* inp = &in;
      char* outp = reinterpret_cast<char*>(out);
      std::size_t in_left = 1, out_left = sizeof out;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (::iconv(cd, &inp, &in_left, &outp, &out_left) != static_cast<std::size_t>(-1) &&
          in_left == 0 && out_left == 4) {
        cs.unicode_[b] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
      }
    }
    ::iconv_close(cd);
  }
  for (std::size_t code = 0; code < 256; ++code) {
    Glyph& g = cs.glyphs_[code];
    const auto c = static_cast<std::uint8_t>(code);
    if (code == 0) {
      g.byte = ' ';
      continue;
    }
    if (code >= 0x20 && code < 0x7F) {
      g.byte = static_cast<char>(code);
      continue;
    }
    if (code >= 0xB0 && code <= 0xDF) {
      g = {kLines[code - 0xB0], true};
      continue;
    }
    const char32_t u = cp437_to_unicode(c);
    const auto* found = std::find(cs.unicode_.begin() + 0x80, cs.unicode_.end(), u);
    if (found != cs.unicode_.end()) {
      g.byte = static_cast<char>(found - cs.unicode_.begin());
      continue;
    }
    if (const auto* d = std::find_if(std::begin(kDecOthers), std::end(kDecOthers),
                                     [c](const Pair& p) { return p.code == c; });
        d != std::end(kDecOthers)) {
      g = {d->dec, true};
    } else if (const auto* a = std::find_if(std::begin(kAscii), std::end(kAscii),
                                            [c](const Pair& p) { return p.code == c; });
               a != std::end(kAscii)) {
      g.byte = a->dec;
    } else if (code >= 0x80 && code < 0x80 + kPlainLetters.size()) {
      g.byte = kPlainLetters[code - 0x80];
    }
  }
  return cs;
}

TerminalCharset TerminalCharset::for_locale(const char* name) {
  // A locale object of its own: the program's global locale stays the C locale.
  const locale_t loc = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (loc != static_cast<locale_t>(nullptr)) {
    const std::string codeset = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
    return for_codeset(codeset);
  }
  std::string_view wanted = name == nullptr ? "" : name;
  if (wanted.empty()) {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(var);
      if (v != nullptr && *v != '\0') {
        wanted = v;
        break;
      }
    }
  }
  return for_codeset(names_utf8(wanted) ? "UTF-8" : "ANSI_X3.4-1968");
}

}  // namespace kestrel::platform
