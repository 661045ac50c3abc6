#include "core/text.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

struct CentreCase {
  const char* text;
  std::size_t width;
  const char* expected;
};

TEST(Centre, PlacesTextAfterHalfTheSpareBlanksRoundedUp) {
  const CentreCase cases[] = {
      {"ab", 5, "  ab "},                           // 3 spare: 2 left, 1 right
      {"abc", 6, "  abc "},                         // odd spare blank goes left
      {"abcd", 6, " abcd "},   {" x ", 4, "  x "},  // outer blanks removed first
      {"abcdef", 4, "abcd"},                        // cut to the width
      {"  abcdef", 4, " ab "},                      // cut before trimming
      {"", 3, "   "},          {"   ", 3, "   "},  {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centre(c.text, c.width), c.expected) << "'" << c.text << "' in " << c.width;
  }
}

TEST(StringValue, ClipsAndPadsToItsLength) {
  EXPECT_EQ(clip_pad("GROWTH", 8), "GROWTH  ");
  EXPECT_EQ(clip_pad("GROWTHFUND", 8), "GROWTHFU");
  EXPECT_EQ(clip_pad("", 2), "  ");
  char field[5];
  store_string(field, sizeof field, "abcdefg");
  EXPECT_EQ(std::string(field, 5), "abcde");
  store_string(field, sizeof field, "x");
  EXPECT_EQ(std::string(field, 5), "x    ");
}

TEST(StringValue, TrimsAndUppercasesAsciiOnly) {
  EXPECT_EQ(trim_right("ab  "), "ab");
  EXPECT_EQ(trim_left("  ab "), "ab ");
  EXPECT_EQ(trim("    "), "");
  EXPECT_EQ(to_upper("Abc\x81z"), "ABC\x81Z");  // 0x81 (u umlaut) is kept
}

}  // namespace
}  // namespace kestrel
