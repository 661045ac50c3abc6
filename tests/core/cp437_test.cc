/*
 * Checks the conversion between code page 437 and Unicode both ways, for single codes and for
 * whole strings, and how strictly UTF-8 is read. The string conversion puts question marks for
 * what it cannot convert, while the exact one gives no result and reports the offending character.
 */
#include "core/cp437.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(Cp437, MapsTheGlyphsTheScreensUse) {
  // The low codes stand for their glyphs, not for control characters: 24 is an up arrow and 0x01 a
  // face. Code 0 alone maps to U+0000.
  const std::pair<std::uint8_t, char32_t> cases[] = {
      {24, U'\u2191'},   {25, U'\u2193'},   {0xC9, U'\u2554'}, {0xBB, U'\u2557'}, {0xC8, U'\u255A'},
      {0xBC, U'\u255D'}, {0xCD, U'\u2550'}, {0xBA, U'\u2551'}, {0xCC, U'\u2560'}, {0xB9, U'\u2563'},
      {0xC7, U'\u255F'}, {0xB6, U'\u2562'}, {0xC4, U'\u2500'}, {0xB3, U'\u2502'}, {0xD6, U'\u2553'},
      {0xB7, U'\u2556'}, {0xD3, U'\u2559'}, {0xBD, U'\u255C'}, {0xDB, U'\u2588'}, {0xB0, U'\u2591'},
      {0x80, U'\u00C7'}, {0x9B, U'\u00A2'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
      {0x7F, U'\u2302'}, {0x01, U'\u263A'}, {'A', U'A'},       {' ', U' '},       {0x00, U'\u0000'},
  };
  for (const auto& [code, ch] : cases) {
    EXPECT_EQ(cp437_to_unicode(code), ch) << "code " << int{code};
  }
}

// Passing for all 256 codes also proves that no two codes share a Unicode character, since one of
// them could not come back.
TEST(Cp437, EveryCodeRoundTripsThroughUnicode) {
  for (int c = 0; c < 256; ++c) {
    const auto code = static_cast<std::uint8_t>(c);
    const auto back = unicode_to_cp437(cp437_to_unicode(code));
    ASSERT_TRUE(back.has_value()) << "code " << c;
    EXPECT_EQ(*back, code) << "code " << c;
  }
}

TEST(Cp437, Utf8ConversionRoundTripsAndShowsNulAsBlank) {
  std::string all;
  // Code 0 stays out of the string: its glyph is a blank, which reads back as 0x20.
  for (int c = 1; c < 256; ++c)
    all.push_back(static_cast<char>(c));
  EXPECT_EQ(utf8_to_cp437(cp437_to_utf8(all)), all);
  EXPECT_EQ(cp437_glyph_utf8(0), " ");
  EXPECT_EQ(cp437_glyph_utf8(0xCD), "\u2550");
  EXPECT_EQ(cp437_to_utf8("\x18\x19"), "\u2191\u2193");
}

TEST(Cp437, UnknownOrMalformedUtf8BecomesQuestionMarks) {
  // A well-formed character without a code gives one mark, though the euro sign takes three bytes;
  // malformed input gives one mark for each rejected byte.
  EXPECT_EQ(utf8_to_cp437("\u20AC"), "?");  // the euro sign has no code
  // The literal is split because a hex escape takes in every hex digit after it, and b would be
  // one.
  EXPECT_EQ(utf8_to_cp437("a\xFF"
                          "b"),
            "a?b");                            // not a lead byte
  EXPECT_EQ(utf8_to_cp437("\xE2\x95"), "??");  // truncated sequence
  EXPECT_EQ(utf8_to_cp437("\xC3"
                          "A"),
            "?A");  // bad continuation
  EXPECT_FALSE(unicode_to_cp437(U'\U0001F600').has_value());
}

// Only the shortest form of a Unicode scalar value is UTF-8 (RFC 3629).
TEST(Cp437, OverlongFormsSurrogatesAndValuesBeyondUnicodeAreNotUtf8) {
  const char* not_utf8[] = {
      "\xC0\xAF",          // '/' in two bytes
      "\xC1\x81",          // 'A' in two bytes
      "\xE0\x81\x81",      // 'A' in three
      "\xE0\x9F\xBF",      // U+07FF in three
      "\xF0\x8F\xBF\xBF",  // U+FFFF in four
      "\xED\xA0\x80",      // U+D800, a surrogate
      "\xED\xBF\xBF",      // U+DFFF
      "\xF4\x90\x80\x80",  // U+110000
      "\xF7\xBF\xBF\xBF",  // U+1FFFFF
  };
  for (const char* bytes : not_utf8) {
    const std::string_view text(bytes);
    std::size_t i = 0;
    char32_t ch = 0;
    EXPECT_FALSE(next_utf8(text, &i, &ch)) << ::testing::PrintToString(bytes);
    EXPECT_EQ(i, 1u) << ::testing::PrintToString(bytes);  // one byte rejected
    char32_t bad = 0;
    EXPECT_FALSE(utf8_to_cp437_exact(std::string("X") + bytes + "Y", &bad).has_value());
    EXPECT_EQ(bad, U'\uFFFD');
    EXPECT_EQ(utf8_to_cp437(std::string("X") + bytes + "Y"),
              "X" + std::string(text.size(), '?') + "Y");
  }
  // The values next to them are UTF-8.
  const std::pair<const char*, char32_t> well_formed[] = {
      {"\xC2\x80", 0x80},       {"\xE0\xA0\x80", 0x800},       {"\xED\x9F\xBF", 0xD7FF},
      {"\xEE\x80\x80", 0xE000}, {"\xF0\x90\x80\x80", 0x10000}, {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  // These are the lowest values of two, three and four bytes, both neighbours of the surrogates
  // and the highest value; the index must end past the whole sequence.
  for (const auto& [bytes, want] : well_formed) {
    const std::string_view text(bytes);
    std::size_t i = 0;
    char32_t ch = 0;
    EXPECT_TRUE(next_utf8(text, &i, &ch)) << ::testing::PrintToString(bytes);
    EXPECT_EQ(ch, want);
    EXPECT_EQ(i, text.size());
  }
}

}  // namespace
}  // namespace kestrel
