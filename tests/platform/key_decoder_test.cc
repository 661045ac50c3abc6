#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrel::platform {
namespace {

using namespace keys;

std::vector<Key> decode_all(std::string_view bytes, bool wait_out = true) {
  KeyDecoder d;
  const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
  d.feed(bytes, t0);
  std::vector<Key> out;
  const auto later = wait_out ? t0 + std::chrono::seconds(1) : t0;
  while (auto k = d.next(later))
    out.push_back(*k);
  return out;
}

struct Case {
  const char* terminal;
  std::string bytes;
  std::vector<Key> keys;
};

TEST(KeyDecoder, RecordedSequencesOfTheTerminals) {
  const Case cases[] = {
      {"any", "a", {'a'}},
      {"any", "\r", {kEnter}},
      {"any", "\x7f", {kBackspace}},
      {"any", "\t", {kTab}},
      {"any", "\x1b", {kEsc}},
      {"any", "\x03", {kCtrlBreak}},
      {"any", "\x15", {ctrl('U')}},
      {"any", "\n", {kCtrlEnter}},      // Ctrl-J
      {"any", "\x1d", {kCtrlEsc}},      // Ctrl-]
      {"any", "\x1b\r", {kCtrlEnter}},  // Alt-Enter
      {"any", "\x1b\x1b", {kCtrlEsc}},  // Alt-Esc
      {"any", "\x1bx", {alt('x')}},
      {"any", "\x1bX", {alt('x')}},
      {"xterm", "\x1b[A\x1b[B\x1b[C\x1b[D", {kUp, kDown, kRight, kLeft}},
      {"xterm", "\x1b[H\x1b[F", {kHome, kEnd}},
      {"xterm", "\x1b[1;5D\x1b[1;5C", {kCtrlLeft, kCtrlRight}},
      {"xterm", "\x1b[1;5H\x1b[1;5F", {kCtrlHome, kCtrlEnd}},
      {"xterm", "\x1b[5;5~\x1b[6;5~", {kCtrlPgUp, kCtrlPgDn}},
      {"xterm", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {kIns, kDel, kPgUp, kPgDn}},
      {"xterm", "\x1bOP\x1bOQ\x1b[15~\x1b[21~", {f(1), f(2), f(5), f(10)}},
      {"xterm", "\x1b[1;2P", {kShiftF1}},
      {"xterm", "\x1b[Z", {kShiftTab}},
      {"xterm", "\x1b[1;3D", {kCtrlLeft}},  // Alt-Left stands for Ctrl-Left
      {"xterm modifyOtherKeys", "\x1b[27;5;13~", {kCtrlEnter}},
      {"xterm modifyOtherKeys", "\x1b[27;5;27~", {kCtrlEsc}},
      {"xterm modifyOtherKeys", "\x1b[27;3;120~", {alt('x')}},
      {"xterm modifyOtherKeys", "\x1b[27;2;9~", {kShiftTab}},
      {"tmux", "\x1bOA\x1bOB", {kUp, kDown}},
      {"tmux", "\x1b[1~\x1b[4~", {kHome, kEnd}},
      {"kitty", "\x1b[13;5u", {kCtrlEnter}},
      {"kitty", "\x1b[27;5u", {kCtrlEsc}},
      {"kitty", "\x1b[27u", {kEsc}},
      {"kitty", "\x1b[117;5u", {ctrl('U')}},
      {"kitty", "\x1b[99;5u", {kCtrlBreak}},
      {"kitty", "\x1b[120;3u", {alt('x')}},
      {"kitty", "\x1b[9;2u", {kShiftTab}},
      {"kitty", "\x1b[127u", {kBackspace}},
      {"kitty", "\x1b[13u", {kEnter}},
      {"linux", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {f(1), f(2), f(3), f(4), f(5)}},
      {"linux", "\x1b[17~\x1b[21~", {f(6), f(10)}},
      {"linux", "\x1b[23~\x1b[25~", {kShiftF1, kShiftF1}},  // Shift-F1 of its keymaps
      {"linux", "\x1b[1~\x1b[4~\x1b[2~\x1b[3~", {kHome, kEnd, kIns, kDel}},
      {"linux", "\x1b[5~\x1b[6~\x1b[G", {kPgUp, kPgDn}},  // keypad 5 is no key
      {"linux", "\x1b[A\x1b[D\x7f\x1bx\x1b\r", {kUp, kLeft, kBackspace, alt('x'), kCtrlEnter}},
      {"keypad", "\x1bOm\x1bOk\x1bOM", {kGreyMinus, kGreyPlus, kEnter}},
      {"utf-8", "\xc3\xa9\xe2\x95\x90", {0x82, 0xCD}},  // é and ═ in code page 437
      // Characters code page 437 lacks are keys of their own, which fields beep at.
      {"utf-8", "\xe2\x82\xac", {kForeignChar}},  // the euro sign
      {"utf-8", "\xe6\x97\xa5\xe6\x9c\xac", {kForeignChar, kForeignChar}},
      {"utf-8", "\xf0\x9f\x98\x80", {kForeignChar}},  // an emoji
      // Not UTF-8: an overlong 'A' and '/', a surrogate, beyond U+10FFFF; never a key.
      {"utf-8", "\xc1\x81\xe0\x81\x81\xc0\xaf", {kForeignChar, kForeignChar, kForeignChar}},
      {"utf-8", "\xed\xa0\x80\xf4\x90\x80\x80", {kForeignChar, kForeignChar}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_all(c.bytes), c.keys)
        << c.terminal << ": " << ::testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoder, AnswersToTheTerminalQueriesAreNoKeys) {
  const std::string answers[] = {
      "\x1b[?0u",     "\x1b[?1u",   "\x1b[?31u",          // kitty keyboard flags
      "\x1b[?62;22c", "\x1b[?1;2c", "\x1b[?64;1;2;6;9c",  // device attributes
  };
  for (const std::string& a : answers) {
    EXPECT_EQ(decode_all("a" + a + "b"), (std::vector<Key>{'a', 'b'}))
        << ::testing::PrintToString(a);
  }
  KeyDecoder d;
  const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
  d.feed("\x1b[?1;2c", t0);
  EXPECT_FALSE(d.next(t0).has_value());
  EXPECT_TRUE(d.replies().device_attributes);
  EXPECT_FALSE(d.replies().keyboard_flags);
  d.feed("\x1b[?0u", t0);
  EXPECT_FALSE(d.next(t0).has_value());
  EXPECT_TRUE(d.replies().keyboard_flags);
}

TEST(KeyDecoder, AnEscWaitsForTheRestOfItsSequence) {
  KeyDecoder d;
  const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
  d.feed("\x1b", t0);
  EXPECT_FALSE(d.next(t0 + std::chrono::milliseconds(10)).has_value());
  ASSERT_TRUE(d.deadline().has_value());
  d.feed("[", t0 + std::chrono::milliseconds(15));
  EXPECT_FALSE(d.next(t0 + std::chrono::milliseconds(20)).has_value());
  d.feed("B", t0 + std::chrono::milliseconds(22));
  EXPECT_EQ(d.next(t0 + std::chrono::milliseconds(22)), kDown);
  // Alone for longer than the timeout: the Esc key, even when a letter follows later.
  d.feed("\x1b", t0 + std::chrono::seconds(1));
  d.feed("x", t0 + std::chrono::seconds(2));
  EXPECT_EQ(d.next(t0 + std::chrono::seconds(2)), kEsc);
  EXPECT_EQ(d.next(t0 + std::chrono::seconds(2)), 'x');
  EXPECT_FALSE(d.deadline().has_value());
}

TEST(KeyDecoder, EscRepeatingIsNotAltEsc) {
  KeyDecoder d;
  const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
  d.feed("\x1b", t0);
  d.feed("\x1b", t0 + std::chrono::milliseconds(30));  // the next repeat of a held Esc
  EXPECT_EQ(d.next(t0 + std::chrono::milliseconds(30)), kEsc);
  EXPECT_EQ(d.next(t0 + std::chrono::milliseconds(200)), kEsc);
  d.feed("\x1b\x1b", t0 + std::chrono::seconds(1));  // Alt-Esc: one write
  EXPECT_EQ(d.next(t0 + std::chrono::seconds(1)), kCtrlEsc);
}

TEST(KeyDecoder, UnknownAndMalformedSequencesAreDropped) {
  EXPECT_EQ(decode_all("\x1b[99~a"), (std::vector<Key>{'a'}));
  EXPECT_EQ(decode_all("\x1b[<0;10;5Mz"), (std::vector<Key>{'z'}));  // a mouse report
  EXPECT_EQ(decode_all("\x1b[12"), (std::vector<Key>{}));            // cut short
  EXPECT_EQ(decode_all("\x1b[" + std::string(200, '1') + "~q"), (std::vector<Key>{'q'}));
  EXPECT_EQ(decode_all("\x80\xbf"
                       "b"),
            (std::vector<Key>{'b'}));  // stray UTF-8 bytes
}

TEST(KeyDecoder, RandomBytesNeverCrashOrHang) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      const auto r = rng() % 6;
      bytes.push_back(r == 0 ? '\x1b' : r == 1 ? '[' : static_cast<char>(rng() % 256));
    }
    const auto keys = decode_all(bytes);
    EXPECT_LE(keys.size(), bytes.size());
  }
}

}  // namespace
}  // namespace kestrel::platform
