/*
 * Feeds a KeyDecoder the byte strings that terminals send and compares the keys it returns. The
 * tests supply the time with each call and read no real clock, so timeouts are exact and nothing
 * sleeps. Table tests push a whole string in and drain it a second later; the timing tests call
 * feed, next and deadline themselves, with times that never go back within one decoder. Bytes that
 * form no key are either dropped or answered with kForeignChar, and the tests fix which of the two
 * applies and that the key after them survives.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace kestrel::platform {
namespace {

using namespace keys;

// Feeds all bytes at one instant, then drains the decoder. By default it asks as of one second
// later, so that a lone ESC or an unfinished sequence has timed out and is settled; with wait_out
// false it asks at the moment of feeding. The decoder is built without a character set and, as the
// é cases show, then reads UTF-8.
std::vector<Key> decode_all(std::string_view bytes, bool wait_out = true) {
  KeyDecoder d;
  const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
  d.feed(bytes, t0);
  std::vector<Key> out;
  const auto later = wait_out ? t0 + std::chrono::seconds(1) : t0;
  // Ends only when next has nothing more to give, so a decoder that kept producing keys would hang
  // here.
  while (auto k = d.next(later))
    out.push_back(*k);
  return out;
}

// The first field is just a label for failure messages; a later test puts a description of the
// bytes there. The bytes come from C literals, which end at the first NUL, so a zero byte cannot
// be written this way.
struct Case {
  const char* terminal;
  std::string bytes;
  std::vector<Key> keys;
};

TEST(KeyDecoder, RecordedSequencesOfTheTerminals) {
  // The modifier number is 1 plus Shift 1, Alt 2 and Ctrl 4, so 5 is Ctrl, 3 is Alt and 2 is
  // Shift. The two extended forms order their numbers differently: "27;5;13~" has the modifier
  // before the code, "13;5u" the code before the modifier, and both mean Ctrl with code 13, Enter.
  // In the rows of bad UTF-8 each byte gives one key: 2 + 3 + 2 and 3 + 4 both make 7.
  const Case cases[] = {
      {"any", "a", {'a'}},
      {"any", "\r", {kEnter}},
      {"any", "\x7f", {kBackspace}},
      {"any", "\t", {kTab}},
      {"any", "\x1b", {kEsc}},
      {"any", "\x03", {kCtrlBreak}},
      {"any", "\x15", {ctrl('U')}},
      {"any", "\n", {kCtrlEnter}},        // Ctrl-J
      {"any", "\x1d", {kCtrlEsc}},        // Ctrl-]
      {"any", "\x1b\r", {kCtrlEnter}},    // Alt-Enter
      {"any", "\x1b\x1b", {kEsc, kEsc}},  // Esc twice in one read (tmux), never Ctrl-Esc
      {"any", "\x18", {alt('x')}},        // Ctrl-X, the chord of Alt-X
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
      {"xterm modifyOtherKeys", "\x1b[27;5;106~", {kCtrlEnter}},  // Ctrl-J
      {"xterm modifyOtherKeys", "\x1b[27;5;120~", {alt('x')}},    // Ctrl-X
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
      {"kitty", "\x1b[106;5u", {kCtrlEnter}},  // Ctrl-J
      {"kitty", "\x1b[120;5u", {alt('x')}},    // Ctrl-X
      {"kitty", "\x1b[27;3u", {kEsc}},         // Alt-Esc is Esc
      {"linux", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {f(1), f(2), f(3), f(4), f(5)}},
      {"linux", "\x1b[17~\x1b[21~", {f(6), f(10)}},
      {"linux", "\x1b[23~\x1b[25~", {kShiftF1, kShiftF1}},  // Shift-F1 of its keymaps
      {"linux", "\x1b[1~\x1b[4~\x1b[2~\x1b[3~", {kHome, kEnd, kIns, kDel}},
      {"linux", "\x1b[5~\x1b[6~\x1b[G", {kPgUp, kPgDn}},  // keypad 5 is no key
      {"linux", "\x1b[A\x1b[D\x7f\x1bx\x1b\r", {kUp, kLeft, kBackspace, alt('x'), kCtrlEnter}},
      {"keypad", "\x1bOm\x1bOk\x1bOM", {kGreyMinus, kGreyPlus, kEnter}},
      {"vt220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {f(1), f(2), f(3), f(4)}},
      {"rxvt", "\x1b[7~\x1b[8~", {kHome, kEnd}},
      {"application cursor", "\x1bOC\x1bOD\x1bOH\x1bOF", {kRight, kLeft, kHome, kEnd}},
      {"utf-8", "\xc3\xa9\xe2\x95\x90", {0x82, 0xCD}},  // é and ═ in code page 437
      // Characters code page 437 lacks are keys of their own, which fields beep at.
      {"utf-8", "\xe2\x82\xac", {kForeignChar}},  // the euro sign
      {"utf-8", "\xe6\x97\xa5\xe6\x9c\xac", {kForeignChar, kForeignChar}},
      {"utf-8", "\xf0\x9f\x98\x80", {kForeignChar}},  // an emoji
      // Not UTF-8: an overlong 'A' and '/', a surrogate, beyond U+10FFFF; never a key.
      // Each byte that cannot go on to a shortest form is refused on its own.
      {"utf-8", "\xc1\x81\xe0\x81\x81\xc0\xaf", std::vector<Key>(7, kForeignChar)},
      {"utf-8", "\xed\xa0\x80\xf4\x90\x80\x80", std::vector<Key>(7, kForeignChar)},
  };
  for (const Case& c : cases) {
    // All bytes of a row arrive in one read, so the row also shows that the decoder splits them
    // correctly: "\x1b[A\x1b[B" is two keys, and "\x1bx" is one.
    EXPECT_EQ(decode_all(c.bytes), c.keys)
        << c.terminal << ": " << ::testing::PrintToString(c.bytes);
  }
}

// What the terminals send for every key the program uses, captured from the real
// terminals under a virtual X server with the program's modes set (xterm's
// modifyOtherKeys and meta-sends-escape, kitty's keyboard protocol), typed by xdotool;
// one row per terminal, one column per key typed (named as xdotool names it), "" where
// nothing arrived. Where a terminal sends no key of its own (Ctrl-Enter in VTE), the row
// says what arrives instead, and the chord of the key does its work.
struct Typed {
  // Also the lookup key for a terminal's exceptions, which are matched by this exact text; a
  // misspelt name there would leave the column's usual keys in force.
  const char* typed;
  std::vector<Key> keys;  // what the program gets, unless the terminal's row says other
};
// One measured key press: its name for messages, the bytes that arrived and the keys they must
// decode to. The test turns each filled column into one of these.
struct Sent {
  const char* typed;
  std::string bytes;
  std::vector<Key> keys;
};
struct Dialect {
  const char* terminal;
  const char* codeset;
  // Keys listed here are excused from the final check that every used key arrives, as F1 is for
  // the terminal that keeps it to itself.
  std::vector<Key> taken;                                                // kept by the terminal
  // Matched to the columns by position alone, so a key inserted in the middle of the columns needs
  // an entry at the same place in every terminal's row.
  std::vector<std::string> bytes;                                        // one per column
  // Replaces a column's expected keys for this terminal only. Where Ctrl-Enter arrives as a bare
  // "\x0d", for example, the entry for "ctrl+Return" expects kEnter.
  std::vector<std::pair<std::string_view, std::vector<Key>>> otherwise;  // other keys
  // Adds key presses that have no column. One terminal sends nothing for Ctrl-PgUp and Ctrl-PgDn,
  // and its Alt chords listed here are what make those two keys reachable.
  std::vector<Sent> more;                                                // chords measured too
};

// Checks two things for each terminal: that every recorded press decodes to the expected keys, and
// that each key in the used list is produced by at least one press, either its own or a substitute
// chord.
TEST(KeyDecoder, EveryKeyOfTheProgramReachesItInEveryTerminal) {
  // clang-format off
  const Typed columns[] = {
      {"Up", {kUp}}, {"Down", {kDown}}, {"Left", {kLeft}}, {"Right", {kRight}}, {"Home", {kHome}},
      {"End", {kEnd}}, {"Prior", {kPgUp}}, {"Next", {kPgDn}}, {"Insert", {kIns}},
      {"Delete", {kDel}}, {"Tab", {kTab}}, {"shift+Tab", {kShiftTab}}, {"Return", {kEnter}},
      {"Escape", {kEsc}}, {"BackSpace", {kBackspace}}, {"F1", {f(1)}}, {"F2", {f(2)}},
      {"F3", {f(3)}}, {"F4", {f(4)}}, {"F5", {f(5)}}, {"F6", {f(6)}}, {"F7", {f(7)}},
      {"F8", {f(8)}}, {"F9", {f(9)}}, {"F10", {f(10)}}, {"F11", {kShiftF1}},
      {"shift+F1", {kShiftF1}}, {"ctrl+Return", {kCtrlEnter}}, {"alt+Return", {kCtrlEnter}},
      {"ctrl+j", {kCtrlEnter}}, {"ctrl+Escape", {kCtrlEsc}}, {"ctrl+bracketright", {kCtrlEsc}},
      {"ctrl+c", {kCtrlBreak}}, {"alt+x", {alt('x')}}, {"ctrl+x", {alt('x')}},
      {"ctrl+u", {ctrl('U')}}, {"ctrl+Home", {kCtrlHome}}, {"ctrl+End", {kCtrlEnd}},
      {"ctrl+Left", {kCtrlLeft}}, {"ctrl+Right", {kCtrlRight}}, {"ctrl+Prior", {kCtrlPgUp}},
      {"ctrl+Next", {kCtrlPgDn}}, {"KP_Subtract", {'-'}}, {"KP_Add", {'+'}}, {"a", {'a'}},
      {"eacute", {0x82}}, {"Escape-Escape", {kEsc, kEsc}}
  };
  // Alt-X shows why the codeset matters. Without meta-sends-escape, x, 0x78, arrives with its high
  // bit set as 0xF8, which is ø in Latin-1; tmux and screen pass on the same letter as the UTF-8
  // pair "\xc3\xb8". Code page 437 has no ø, so these rows expect kForeignChar and rely on Ctrl-X,
  // "\x18", for the same command.
  const Dialect dialects[] = {
      {"xterm (modifyOtherKeys)", "UTF-8", {},
       {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1b[H", "\x1b[F", "\x1b[5~", "\x1b[6~", "\x1b[2~",
        "\x1b[3~", "\x09", "\x1b[Z", "\x0d", "\x1b", "\x7f", "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS",
        "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~",
        "\x1b[1;2P", "\x1b[27;5;13~", "", "\x1b[27;5;106~", "\x1b[27;5;27~", "\x1b[27;5;93~",
        "\x1b[27;5;99~", "\x1b[27;3;120~", "\x1b[27;5;120~", "\x1b[27;5;117~", "\x1b[1;5H",
        "\x1b[1;5F", "\x1b[1;5D", "\x1b[1;5C", "\x1b[5;5~", "\x1b[6;5~", "-", "+", "a", "\xc3\xa9",
        "\x1b\x1b"},
       {},
       {}},
      {"xterm, Latin-1 locale, as it starts", "ISO-8859-1", {},
       {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1b[H", "\x1b[F", "\x1b[5~", "\x1b[6~", "\x1b[2~",
        "\x1b[3~", "\x09", "\x1b[Z", "\x0d", "\x1b", "\x7f", "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS",
        "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~",
        "\x1b[1;2P", "\x0d", "", "\x0a", "\x1b", "\x1d", "\x03", "\xf8", "\x18", "\x15",
        "\x1b[1;5H", "\x1b[1;5F", "\x1b[1;5D", "\x1b[1;5C", "\x1b[5;5~", "\x1b[6;5~", "-", "+", "a",
        "\xe9", "\x1b\x1b"},
       {{"ctrl+Return", {kEnter}}, {"ctrl+Escape", {kEsc}}, {"alt+x", {kForeignChar}}},
       {}},
      {"xterm, Latin-1 locale (modifyOtherKeys, meta sends escape)", "ISO-8859-1", {},
       {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1b[H", "\x1b[F", "\x1b[5~", "\x1b[6~", "\x1b[2~",
        "\x1b[3~", "\x09", "\x1b[Z", "\x0d", "\x1b", "\x7f", "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS",
        "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~",
        "\x1b[1;2P", "\x1b[27;5;13~", "", "\x1b[27;5;106~", "\x1b[27;5;27~", "\x1b[27;5;93~",
        "\x1b[27;5;99~", "\x1b[27;3;120~", "\x1b[27;5;120~", "\x1b[27;5;117~", "\x1b[1;5H",
        "\x1b[1;5F", "\x1b[1;5D", "\x1b[1;5C", "\x1b[5;5~", "\x1b[6;5~", "-", "+", "a", "\xe9",
        "\x1b\x1b"},
       {},
       {}},
      {"kitty (its keyboard protocol)", "UTF-8", {},
       {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1b[H", "\x1b[F", "\x1b[5~", "\x1b[6~", "\x1b[2~",
        "\x1b[3~", "\x09", "\x1b[9;2u", "\x0d", "\x1b[27u", "\x7f", "\x1b[P", "\x1b[Q", "\x1b[R",
        "\x1b[S", "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~",
        "\x1b[23~", "\x1b[1;2P", "\x1b[13;5u", "\x1b[13;3u", "\x1b[106;5u", "\x1b[27;5u",
        "\x1b[93;5u", "\x1b[99;5u", "\x1b[120;3u", "\x1b[120;5u", "\x1b[117;5u", "\x1b[1;5H",
        "\x1b[1;5F", "\x1b[1;5D", "\x1b[1;5C", "\x1b[5;5~", "\x1b[6;5~", "-", "+", "a", "\xc3\xa9",
        "\x1b[27u\x1b[27u"},
       {},
       {}},
      {"xfce4-terminal (VTE)", "UTF-8", {f(1)},
       {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1b[H", "\x1b[F", "\x1b[5~", "\x1b[6~", "\x1b[2~",
        "\x1b[3~", "\x09", "\x1b[Z", "\x0d", "\x1b", "\x7f", "", "\x1bOQ", "\x1bOR", "\x1bOS",
        "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "", "", "\x1b[1;2P", "\x0d",
        "\x1b\x0d", "\x0a", "\x1b", "\x1d", "\x03", "\x1bx", "\x18", "\x15", "\x1b[1;5H",
        "\x1b[1;5F", "\x1b[1;5D", "\x1b[1;5C", "\x1b[5;5~", "\x1b[6;5~", "-", "+", "a", "\xc3\xa9",
        "\x1b\x1b"},
       {{"ctrl+Return", {kEnter}}, {"ctrl+Escape", {kEsc}}},
       {}},
      {"lxterminal (VTE)", "UTF-8", {},
       {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1b[H", "\x1b[F", "\x1b[5~", "\x1b[6~", "\x1b[2~",
        "\x1b[3~", "\x09", "\x1b[Z", "\x0d", "\x1b", "\x7f", "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS",
        "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "", "\x1b[23~", "\x1b[1;2P",
        "\x0d", "\x1b\x0d", "\x0a", "\x1b", "\x1d", "\x03", "\x1bx", "\x18", "\x15", "\x1b[1;5H",
        "\x1b[1;5F", "\x1b[1;5D", "\x1b[1;5C", "", "", "-", "+", "a", "\xc3\xa9", "\x1b\x1b"},
       {{"ctrl+Return", {kEnter}}, {"ctrl+Escape", {kEsc}}},
       {{"alt+Prior", "\x1b[5;3~", {kCtrlPgUp}}, {"alt+Next", "\x1b[6;3~", {kCtrlPgDn}}}},
      {"tmux in xterm", "UTF-8", {},
       {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1b[1~", "\x1b[4~", "\x1b[5~", "\x1b[6~",
        "\x1b[2~", "\x1b[3~", "\x09", "\x1b[Z", "\x0d", "\x1b", "\x7f", "\x1bOP", "\x1bOQ",
        "\x1bOR", "\x1bOS", "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~",
        "\x1b[23~", "\x1b[1;2P", "\x0d", "", "\x0a", "\x1b", "\x1d", "\x03", "\xc3\xb8", "\x18",
        "\x15", "\x1b[1;5H", "\x1b[1;5F", "\x1b[1;5D", "\x1b[1;5C", "\x1b[5;5~", "\x1b[6;5~", "-",
        "+", "a", "\xc3\xa9", "\x1b\x1b"},
       {{"ctrl+Return", {kEnter}}, {"ctrl+Escape", {kEsc}}, {"alt+x", {kForeignChar}}},
       {{"Escape BackSpace within escape-time", "\x1b\x7f", {kEsc, kBackspace}}}},
      {"GNU screen in xterm", "UTF-8", {},
       {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1b[1~", "\x1b[4~", "\x1b[5~", "\x1b[6~",
        "\x1b[2~", "\x1b[3~", "\x09", "\x1b[Z", "\x0d", "\x1b", "\x7f", "\x1bOP", "\x1bOQ",
        "\x1bOR", "\x1bOS", "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~",
        "\x1b[23~", "\x1b[1;2P", "\x0d", "", "\x0a", "\x1b", "\x1d", "\x03", "\xc3\xb8", "\x18",
        "\x15", "\x1b[1;5H", "\x1b[1;5F", "\x1b[1;5D", "\x1b[1;5C", "\x1b[5;5~", "\x1b[6;5~", "-",
        "+", "a", "\xc3\xa9", "\x1b\x1b"},
       {{"ctrl+Return", {kEnter}}, {"ctrl+Escape", {kEsc}}, {"alt+x", {kForeignChar}}},
       {}}
  };
  // clang-format on
  // Each key the program uses, which every terminal must deliver as itself or by its
  // chord.
  const Key used[] = {
      kUp,       kDown,      kLeft,     kRight,     kHome,    kEnd,      kPgUp,      kPgDn,
      kIns,      kDel,       kTab,      kShiftTab,  kEnter,   kEsc,      kBackspace, f(1),
      kShiftF1,  kCtrlEnter, kCtrlEsc,  kCtrlBreak, alt('x'), ctrl('U'), kCtrlHome,  kCtrlEnd,
      kCtrlLeft, kCtrlRight, kCtrlPgUp, kCtrlPgDn,  '-',      '+',       'a',        0x82};
  // Works like decode_all but reads text in the terminal's own character set. Each press gets a
  // new decoder, so nothing left over from one can affect the next.
  const auto decode_in = [](const TerminalCharset& cs, std::string_view bytes) {
    KeyDecoder decoder(cs);
    const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
    decoder.feed(bytes, t0);
    std::vector<Key> got;
    while (auto k = decoder.next(t0 + std::chrono::seconds(1)))
      got.push_back(*k);
    return got;
  };
  for (const Dialect& d : dialects) {
    // Without this check a row one entry short would be read past its end in the loop below.
    ASSERT_EQ(d.bytes.size(), std::size(columns)) << d.terminal;
    // Starts from the extra chords; the loop then adds one entry for each column that sent
    // something.
    std::vector<Sent> sent = d.more;
    for (std::size_t i = 0; i < std::size(columns); ++i) {
      // An empty entry means that the press produced no bytes. It is not a failure in itself, but
      // the key must then come from another press: where Alt-Enter sends nothing, Ctrl-Enter or
      // Ctrl-J still gives kCtrlEnter.
      if (d.bytes[i].empty()) continue;
      std::vector<Key> keys = columns[i].keys;
      for (const auto& [typed, other] : d.otherwise) {
        if (typed == columns[i].typed) keys = other;
      }
      sent.push_back({columns[i].typed, d.bytes[i], keys});
    }
    const TerminalCharset cs = TerminalCharset::for_codeset(d.codeset);
    std::set<Key> reached;
    for (const Sent& s : sent) {
      const std::vector<Key> got = decode_in(cs, s.bytes);
      EXPECT_EQ(got, s.keys) << d.terminal << ", " << s.typed << ": "
                             << ::testing::PrintToString(s.bytes);
      // Only a press that yields exactly one key counts as reaching it. The double Escape gives
      // two keys and therefore cannot prove that Esc works by itself.
      if (got.size() == 1) reached.insert(got[0]);
    }
    for (const Key k : used) {
      // Skips what the terminal keeps for itself. Everything else must have been reached,
      // whichever press did it: where F11 sends nothing, Shift-F1 supplies kShiftF1.
      if (std::find(d.taken.begin(), d.taken.end(), k) != d.taken.end()) continue;
      EXPECT_TRUE(reached.contains(k)) << d.terminal << " never sends " << key_name(k);
    }
  }
}

TEST(KeyDecoder, AnswersToTheTerminalQueriesAreNoKeys) {
  const std::string answers[] = {
      "\x1b[?0u",     "\x1b[?1u",   "\x1b[?31u",          // kitty keyboard flags
      "\x1b[?62;22c", "\x1b[?1;2c", "\x1b[?64;1;2;6;9c",  // device attributes
  };
  for (const std::string& a : answers) {
    // The letters on both sides show that the answer is removed whole: no part of it turns into a
    // key, and it does not swallow the one that follows.
    EXPECT_EQ(decode_all("a" + a + "b"), (std::vector<Key>{'a', 'b'}))
        << ::testing::PrintToString(a);
  }
  KeyDecoder d;
  const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
  d.feed("\x1b[?1;2c", t0);
  // Asked at the very moment of feeding: a complete answer gives no key, yet it is noted in
  // replies().
  EXPECT_FALSE(d.next(t0).has_value());
  EXPECT_TRUE(d.replies().device_attributes);
  // The two kinds of answer are recorded separately, told apart by the final letter, c or u. An
  // answer of no flags, "?0u", still counts as an answer.
  EXPECT_FALSE(d.replies().keyboard_flags);
  d.feed("\x1b[?0u", t0);
  EXPECT_FALSE(d.next(t0).has_value());
  EXPECT_TRUE(d.replies().keyboard_flags);
}

TEST(KeyDecoder, AnEscWaitsForTheRestOfItsSequence) {
  KeyDecoder d;
  const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
  d.feed("\x1b", t0);
  // After 10 ms a lone ESC may still be the start of a sequence, so no key is given yet. The
  // deadline tells the caller when to ask again if no more bytes arrive.
  EXPECT_FALSE(d.next(t0 + std::chrono::milliseconds(10)).has_value());
  ASSERT_TRUE(d.deadline().has_value());
  // The sequence comes in three reads, at 0, 15 and 22 ms. Each incomplete state yields nothing,
  // and the final B gives kDown immediately, without waiting for a timeout.
  d.feed("[", t0 + std::chrono::milliseconds(15));
  EXPECT_FALSE(d.next(t0 + std::chrono::milliseconds(20)).has_value());
  d.feed("B", t0 + std::chrono::milliseconds(22));
  EXPECT_EQ(d.next(t0 + std::chrono::milliseconds(22)), kDown);
  // Alone for longer than the timeout: the Esc key, even when a letter follows later.
  d.feed("\x1b", t0 + std::chrono::seconds(1));
  // next is not called between these two feeds, so both bytes are waiting when it is. The second
  // between their arrivals must still separate them; judged by the bytes alone, "\x1bx" would be
  // Alt-X.
  d.feed("x", t0 + std::chrono::seconds(2));
  EXPECT_EQ(d.next(t0 + std::chrono::seconds(2)), kEsc);
  EXPECT_EQ(d.next(t0 + std::chrono::seconds(2)), 'x');
  // With nothing pending there is no deadline, so a caller has no reason to wake up before new
  // input comes.
  EXPECT_FALSE(d.deadline().has_value());
}

TEST(KeyDecoder, EscRepeatingIsNotAltEsc) {
  KeyDecoder d;
  const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
  d.feed("\x1b", t0);
  d.feed("\x1b", t0 + std::chrono::milliseconds(30));  // the next repeat of a held Esc
  // The second ESC settles the first at once. The second is asked for 170 ms after its arrival, by
  // which time it must count as a key of its own.
  EXPECT_EQ(d.next(t0 + std::chrono::milliseconds(30)), kEsc);
  EXPECT_EQ(d.next(t0 + std::chrono::milliseconds(200)), kEsc);
  // Both in one read, as tmux passes on two quick presses: still two Escs.
  d.feed("\x1b\x1b", t0 + std::chrono::seconds(1));
  // The first Esc is available at the instant of the read, since the byte after it already decides
  // the matter. The other is collected a second later, and the last check shows that two bytes do
  // not become three keys.
  EXPECT_EQ(d.next(t0 + std::chrono::seconds(1)), kEsc);
  EXPECT_EQ(d.next(t0 + std::chrono::seconds(2)), kEsc);
  EXPECT_EQ(d.next(t0 + std::chrono::seconds(2)), std::nullopt);
}

TEST(KeyDecoder, BytesThatAreNoUtf8CharacterAreRejectedWithoutTakingTheNextKey) {
  // A valid beginning that is cut off is one rejected key however long it was: "\xe2\x95" before
  // an ESC gives one. In "\xe0\x80\xaf" the second byte can never follow 0xE0, so each byte is
  // refused separately, three in all. The section sign is proper UTF-8, but its glyph in code page
  // 437 sits at 0x15, the byte that Ctrl-U sends, so it is refused as well.
  const Case cases[] = {
      {"a Latin-1 é, then Ins", "\xe9\x1b[2~", {kForeignChar, kIns}},
      {"the start of é, then Ins", "\xc3\x1b[2~", {kForeignChar, kIns}},
      {"two bytes of ═, then Del", "\xe2\x95\x1b[3~", {kForeignChar, kDel}},
      {"a start, then a letter", "\xc3z", {kForeignChar, 'z'}},
      {"overlong '/'", "\xc0\xaf", {kForeignChar, kForeignChar}},
      {"overlong in three bytes", "\xe0\x80\xaf", {kForeignChar, kForeignChar, kForeignChar}},
      {"a surrogate", "\xed\xa0\x80", {kForeignChar, kForeignChar, kForeignChar}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", std::vector<Key>(4, kForeignChar)},
      {"no start byte", "\xf5\xff", {kForeignChar, kForeignChar}},
      {"a glyph of a control code (the section sign)", "\xc2\xa7", {kForeignChar}},
      {"é whole", "\xc3\xa9", {0x82}},
      // Sequences cut short by the next key's ESC are dropped; that key is kept.
      {"half a CSI, then Ins", "\x1b[1;\x1b[2~", {kIns}},
      {"half an SS3, then Ins", "\x1bO\x1b[2~", {kIns}},
      {"half a console F-key, then Ins", "\x1b[[\x1b[2~", {kIns}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_all(c.bytes), c.keys) << c.terminal;
  }
  // A character split over two reads is one; a start left alone is rejected in time.
  KeyDecoder d;
  const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
  d.feed("\xc3", t0);
  // The first byte of é alone gives nothing yet. When the second arrives 5 ms later the pair
  // becomes the single key 0x82.
  EXPECT_EQ(d.next(t0), std::nullopt);
  d.feed("\xa9", t0 + std::chrono::milliseconds(5));
  EXPECT_EQ(d.next(t0 + std::chrono::milliseconds(5)), 0x82);
  d.feed("\xe2\x95", t0 + std::chrono::seconds(1));
  EXPECT_EQ(d.next(t0 + std::chrono::seconds(1)), std::nullopt);
  ASSERT_TRUE(d.deadline().has_value());
  // Asking exactly at the deadline is enough; the caller need not wait beyond it. The two bytes of
  // the unfinished character give one rejected key together, and nothing is left for the last
  // check.
  EXPECT_EQ(d.next(d.deadline().value()), kForeignChar);
  EXPECT_EQ(d.next(t0 + std::chrono::seconds(3)), std::nullopt);
}

TEST(KeyDecoder, TextInAnEightBitSetIsOneByteAKey) {
  const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
  // Takes the codeset name as a locale reports it, so the choice of character set is tested along
  // with the decoding.
  const auto decode_in = [&](const char* codeset, std::string_view bytes) {
    KeyDecoder d(TerminalCharset::for_codeset(codeset));
    d.feed(bytes, t0);
    std::vector<Key> out;
    while (auto k = d.next(t0 + std::chrono::seconds(1)))
      out.push_back(*k);
    return out;
  };
  // é and ü of Latin-1 are code page 437's 0x82 and 0x81; ¤ is not in code page 437;
  // an é never swallows the Ins after it.
  EXPECT_EQ(decode_in("ISO-8859-1", "\xe9\xfc\xa4\xe9\x1b[2~"),
            (std::vector<Key>{0x82, 0x81, kForeignChar, 0x82, kIns}));
  // The C locale is ASCII: any byte above it is rejected, one key a byte.
  EXPECT_EQ(decode_in("ANSI_X3.4-1968", "\xc3\xa9x"),
            (std::vector<Key>{kForeignChar, kForeignChar, 'x'}));
  // A UTF-8 locale reads UTF-8.
  EXPECT_EQ(decode_in("UTF-8", "\xc3\xa9x"), (std::vector<Key>{0x82, 'x'}));
}

TEST(KeyDecoder, UnknownAndMalformedSequencesAreDropped) {
  // An unknown sequence is consumed up to its final byte, here the ~, and produces nothing, not
  // even a rejected key; the letter after it is read normally.
  EXPECT_EQ(decode_all("\x1b[99~a"), (std::vector<Key>{'a'}));
  EXPECT_EQ(decode_all("\x1b[<0;10;5Mz"), (std::vector<Key>{'z'}));  // a mouse report
  EXPECT_EQ(decode_all("\x1b[12"), (std::vector<Key>{}));            // cut short
  // Control codes that are no keys, in either protocol's form.
  EXPECT_EQ(decode_all("\x1b[28u\x1b[31;5u\x1b[27;5;28~\x1b[0u"), (std::vector<Key>{}));
  // A parameter of 200 digits fits no integer type. It must be swallowed to its end, so that
  // neither an overflow nor left-over digits show up as keys.
  EXPECT_EQ(decode_all("\x1b[" + std::string(200, '1') + "~q"), (std::vector<Key>{'q'}));
  // Stray UTF-8 bytes are rejected keys (a beep each); what follows them is kept.
  EXPECT_EQ(decode_all("\x80\xbf"
                       "b"),
            (std::vector<Key>{kForeignChar, kForeignChar, 'b'}));
}

TEST(KeyDecoder, RandomBytesNeverCrashOrHang) {
  // The seed is fixed, so every run tries the same strings and a failure can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      const auto r = rng() % 6;
      // About a third of the bytes are forced to be ESC or an opening bracket, so that sequences
      // start, nest and break off far more often than with uniform bytes. The rest can be any
      // value, including zero.
      bytes.push_back(r == 0 ? '\x1b' : r == 1 ? '[' : static_cast<char>(rng() % 256));
    }
    const auto keys = decode_all(bytes);
    // Every key must use up at least one byte, so there can never be more keys than bytes; an
    // empty string must give none. Hanging would show in the drain loop of decode_all.
    EXPECT_LE(keys.size(), bytes.size());
  }
}

}  // namespace
}  // namespace kestrel::platform
