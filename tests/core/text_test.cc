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

// What a message may show of a file's bytes: UTF-8 text as it is, every byte that could
// act on the terminal as \xNN.
TEST(StringValue, TerminalSafeTextEscapesWhatCouldActOnTheTerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"Growth Fund", "Growth Fund"},
      {"Caf\xC3\xA9 \xE2\x82\xAC 1", "Caf\xC3\xA9 \xE2\x82\xAC 1"},  // é and € stay
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1B]52;c;aGk=\x07", "\\x1B]52;c;aGk=\\x07"},  // an escape sequence, BEL
      {"tab\tcr\r", "tab\\x09cr\\x0D"},
      {"\x7F", "\\x7F"},
      {"\xC2\x9B"
       "2J",
       "\\xC2\\x9B2J"},  // U+009B, the C1 CSI
      {"\x9B"
       "2J",
       "\\x9B2J"},                          // a lone byte that is not UTF-8
      {"\xC0\xAF", "\\xC0\\xAF"},           // an overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xE2\x82", "\\xE2\\x82"},           // cut short
      {"\x7F"
       "ELF\x02\x01",
       "\\x7FELF\\x02\\x01"},
  };
  for (const auto& [in, shown] : cases)
    EXPECT_EQ(terminal_safe(in), shown) << shown;
}

}  // namespace
}  // namespace kestrel
