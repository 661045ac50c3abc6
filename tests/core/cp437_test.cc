#include "core/cp437.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(Cp437, MapsTheGlyphsTheScreensUse) {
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
  for (int c = 1; c < 256; ++c)
    all.push_back(static_cast<char>(c));
  EXPECT_EQ(utf8_to_cp437(cp437_to_utf8(all)), all);
  EXPECT_EQ(cp437_glyph_utf8(0), " ");
  EXPECT_EQ(cp437_glyph_utf8(0xCD), "\u2550");
  EXPECT_EQ(cp437_to_utf8("\x18\x19"), "\u2191\u2193");
}

TEST(Cp437, UnknownOrMalformedUtf8BecomesQuestionMarks) {
  EXPECT_EQ(utf8_to_cp437("\u20AC"), "?");  // the euro sign has no code
  EXPECT_EQ(utf8_to_cp437("a\xFF"
                          "b"),
            "a?b");                            // not a lead byte
  EXPECT_EQ(utf8_to_cp437("\xE2\x95"), "??");  // truncated sequence
  EXPECT_EQ(utf8_to_cp437("\xC3"
                          "A"),
            "?A");  // bad continuation
  EXPECT_FALSE(unicode_to_cp437(U'\U0001F600').has_value());
}

}  // namespace
}  // namespace kestrel
