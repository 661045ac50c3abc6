#include <gtest/gtest.h>

#include "core/formats.h"
#include "harness/screen.h"
#include "screen/menu_moves.h"
#include "screen/screen_service.h"
#include "screen/text_edit.h"

namespace kestrel::screen {
namespace {

using namespace keys;
using testing::colour_at;
using testing::Harness;
using testing::row_text;

// A small form: field 1 control, 2 name (required, upper case), 3 NAV, 4 date, 5 control.
const ScreenDef& form() {
  static const ScreenDef d = [] {
    ScreenDef s;
    s.rows = 8, s.cols = 40, s.position = std::make_pair(5, 10), s.colour = attr(kWhite, kMagenta);
    s.help = "FORM";
    s.items = {control(),
               text(2, 2, "Name:"),
               entry(2, 10, "NAME", text_format(10), kRequired | kUpper),
               entry(3, 10, "NAV", number_format(formats::kNav)),
               entry(4, 10, "DATE", date_format(formats::kDate)),
               control(7, 1)};
    return s;
  }();
  return d;
}

struct Form {
  Harness h;
  std::string name = "OLD";
  Decimal<7, 2> nav = Decimal<7, 2>::from_double(12.5);
  DayNumber date = 0;
  Form() : Form(host_files()) {}
  // The help file is read from `files`.
  explicit Form(FileSource& files) : h(files) {
    h.screen.open_screen(form());
    h.screen.bind("NAME", bind_text(name, 10));
    h.screen.bind("NAV", bind_number(nav, formats::kNav));
    h.screen.bind("DATE", bind_date(date, formats::kDate, h.clock));
    h.screen.show_fields();
  }
  // F1 on the first field, Esc to close the help window, Enter to leave the field.
  void help_and_leave() {
    h.keyboard.type(kF1);
    h.keyboard.type(kEsc);
    h.keyboard.type(kEnter);
    run();
    run();
  }
  // Runs field entry once; returns (field, key).
  std::pair<int, Key> run() {
    h.screen.entry().run_fields();
    return {h.screen.entry().last_field(), h.screen.entry().last_key()};
  }
};

TEST(FieldEntry, FirstControlFieldThenEachFieldReturnsToTheProcedure) {
  Form f;
  f.h.keyboard.type(kCtrlHome);
  f.h.keyboard.type("growth");
  f.h.keyboard.type(kEnter);
  EXPECT_EQ(f.run(), std::make_pair(1, kNone));  // the control field completes at once
  EXPECT_EQ(f.run(), std::make_pair(2, kEnter));
  EXPECT_EQ(f.name, "GROWTH    ");
  // The field is shown again in its normal colour.
  EXPECT_EQ(row_text(f.h.cells(), 6, 19, 10), "GROWTH    ");
  EXPECT_EQ(colour_at(f.h.cells(), 6, 19), attr(kWhite, kMagenta));
}

// Keys in the name field (10 wide, required, upper case) from a text shown: the text
// stored, the key that completed the field, the beeps.
TEST(FieldEntry, TextEditingKeys) {
  struct Case {
    std::string start;
    std::vector<Key> keys;
    std::string stored;
    Key completes = kEnter;
    int beeps = 0;
  };
  const Case cases[] = {
      {"ABC", {'X', kEnter}, "XBC       "},                  // overtype first
      {"ABC", {kIns, 'X', kEnter}, "XABC      "},            // insert
      {"ABC", {kEnd, 'D', kEnter}, "ABCD      "},            // End: after the text
      {"ABC DEF", {kCtrlRight, 'X', kEnter}, "ABC XEF   "},  // next word
      {"ABC DEF", {kEnd, kCtrlLeft, 'X', kEnter}, "ABC XEF   "},
      {"ABCDEFGHIJ", {kTab, 'X', kEnter}, "ABCDEFGHXJ"},  // tab stop at column 9
      {"AB", {'x', kTab, kTab}, "XB        ", kTab},      // Tab from the last stop completes
      {"ABCDEF", {kRight, kRight, kCtrlEnd, kEnter}, "AB        "},
      {"ABCDEF", {kRight, kBackspace, kEnter}, "BCDEF     "},
      {"ABCDEF", {kDel, kEnter}, "BCDEF     "},
      {"ABC", {'X', 'Y', kEsc, kEnter}, "ABC       "},               // Esc restores
      {"ABCDEFGHIJ", {kIns, 'X', kEnter}, "ABCDEFGHIJ", kEnter, 1},  // no text pushed off the end
      // A character code page 437 cannot hold is a key the field does not use.
      {"OLD", {kCtrlHome, 'A', kForeignChar, 'B', kEnter}, "AB        ", kEnter, 1},
      {"", {kEnter, 'A', kEnter}, "A         "},  // required: Enter refused, nothing reported
  };
  for (const Case& c : cases) {
    Form f;
    f.name = c.start;
    f.h.screen.show_fields();
    for (Key k : c.keys)
      f.h.keyboard.type(k);
    f.run();
    EXPECT_EQ(f.run(), std::make_pair(2, c.completes)) << "from '" << c.start << "'";
    EXPECT_EQ(f.name, c.stored) << "from '" << c.start << "'";
    EXPECT_EQ(f.h.display.beeps, c.beeps) << "from '" << c.start << "'";
  }
}

// The editing keys on the text alone, where the cursor ends and what a refused key is.
TEST(TextEdit, KeysMoveTheCursorAndEditTheTextInItsWidth) {
  struct Case {
    std::string text;
    std::size_t pos;
    Key key;
    std::string after;
    std::size_t pos_after;
    bool taken;
  };
  const Case cases[] = {
      {"AB  ", 0, kLeft, "AB  ", 0, true},   // at the start: stays
      {"AB  ", 3, kRight, "AB  ", 3, true},  // on the last cell: stays
      {"AB  ", 3, kHome, "AB  ", 0, true},
      {"ABCD", 0, kEnd, "ABCD", 3, true},  // a full field: the last cell
      {"    ", 2, kEnd, "    ", 0, true},
      {"ABC DEF  ", 8, kCtrlLeft, "ABC DEF  ", 4, true},
      {"ABC DEF  ", 4, kCtrlLeft, "ABC DEF  ", 0, true},
      {"ABC DEF  ", 4, kCtrlRight, "ABC DEF  ", 7, true},  // no next word: after the text
      {"0123456789ABCDEFGHIJ", 3, kTab, "0123456789ABCDEFGHIJ", 8, true},
      {"0123456789ABCDEFGHIJ", 17, kTab, "0123456789ABCDEFGHIJ", 19, true},
      {"0123456789ABCDEFGHIJ", 9, kShiftTab, "0123456789ABCDEFGHIJ", 8, true},
      {"0123456789ABCDEFGHIJ", 8, kShiftTab, "0123456789ABCDEFGHIJ", 0, true},
      {"AB  ", 0, kBackspace, "AB  ", 0, true},
      {"ABCD", 2, kCtrlHome, "    ", 0, true},
      {"ABCD", 1, kF1, "ABCD", 1, false},
  };
  for (const Case& c : cases) {
    TextEdit e{c.text, c.text.size(), c.pos};
    EXPECT_EQ(e.edit(c.key), c.taken) << key_name(c.key) << " at " << c.pos << " in " << c.text;
    EXPECT_EQ(e.text, c.after) << key_name(c.key) << " at " << c.pos;
    EXPECT_EQ(e.pos, c.pos_after) << key_name(c.key) << " at " << c.pos << " in " << c.text;
  }
  TextEdit full{"ABC", 3, 2};
  EXPECT_TRUE(full.type('X', false));
  EXPECT_EQ(full.pos, 3U);  // past the last cell: the next character is refused
  EXPECT_FALSE(full.type('Y', false));
  EXPECT_EQ(full.text, "ABX");
}

// A required number field left at 0 is entered again, without a beep.
TEST(FieldEntry, ARequiredNumberStaysUntilFilledWithoutABeep) {
  static const ScreenDef def = [] {
    ScreenDef s;
    s.rows = 4, s.cols = 30, s.position = std::make_pair(2, 2), s.colour = attr(kWhite, kBlue);
    s.items = {control(), entry(2, 5, "AMOUNT", number_format(formats::kMoney), kRequired)};
    return s;
  }();
  Harness h;
  Decimal<11, 2> amount;
  h.screen.open_screen(def);
  h.screen.bind("AMOUNT", bind_number(amount, formats::kMoney));
  h.keyboard.type(kEnter);  // refused: nothing is reported
  h.keyboard.type("12");
  h.keyboard.type(kEnter);
  h.screen.entry().run_fields();
  h.screen.entry().run_fields();
  EXPECT_EQ(h.screen.entry().last_field(), 2);
  EXPECT_EQ(amount.units(), 1200);
  EXPECT_EQ(h.display.beeps, 0);
}

TEST(FieldEntry, EscInTheFirstFieldLeavesThroughFieldOne) {
  Form f;
  f.h.keyboard.type(kEsc);
  f.run();
  EXPECT_EQ(f.run(), std::make_pair(1, kEsc));
}

TEST(FieldEntry, BackwardsToTheNearestEnteredField) {
  Form f;
  f.h.keyboard.type(kEnter);  // name
  f.h.keyboard.type(kUp);     // from NAV back to the name
  f.h.keyboard.type(kEnter);
  f.run();
  EXPECT_EQ(f.run(), std::make_pair(2, kEnter));
  EXPECT_EQ(f.run(), std::make_pair(2, kEnter));  // back in field 2, completed again
}

TEST(FieldEntry, NumbersAreTypedCalculatorStyle) {
  struct Case {
    std::vector<Key> keys;
    double value;
    int beeps;
  };
  const Case cases[] = {
      {{'1', '2', '3', '.', '4', '5', kEnter}, 123.45, 0},
      {{'1', '2', '3', '4', '5', kEnter}, 1234, 1},  // a fifth integer digit is refused
      {{'7', '-'}, 7, 0},                            // no sign position: the magnitude
      {{'1', '2', kBackspace, kEnter}, 1, 0},
      {{kBackspace, kEnter}, 12.0, 0},  // 12.5 loses its last digit
      {{kEnter}, 12.5, 0},
      {{'9', kEsc, kEnter}, 12.5, 0},  // Esc after a change restores
      {{'.', '0', '5', kEnter}, 0.05, 0},
      {{'1', '.', '2', '3', '4', kEnter}, 1.23, 1},  // a third decimal is refused
  };
  for (const Case& c : cases) {
    Form f;
    f.h.keyboard.type(kEnter);
    for (Key k : c.keys)
      f.h.keyboard.type(k);
    f.run();
    f.run();
    EXPECT_EQ(f.run().first, 3);
    EXPECT_EQ(f.nav, (Decimal<7, 2>::from_double(c.value))) << c.value;
    EXPECT_EQ(f.h.display.beeps, c.beeps) << c.value;
  }
}

TEST(FieldEntry, DatesAreReadBack) {
  Form f;
  f.h.keyboard.type(kEnter);
  f.h.keyboard.type(kEnter);
  f.h.keyboard.type("1/5/92  ");
  f.h.keyboard.type(kEnter);
  for (int i = 0; i < 4; ++i)
    f.run();
  EXPECT_EQ(f.date, make_date(1992, 1, 5));
  EXPECT_EQ(row_text(f.h.cells(), 8, 19, 8), " 1/05/92");
}

TEST(FieldEntry, EditAllCompletesEveryFieldAndStopsAtAnEmptyRequiredOne) {
  Form f;
  f.h.keyboard.type(kCtrlEnter);
  f.h.screen.entry().arm_key(kCtrlEnter);
  f.run();
  EXPECT_EQ(f.run(), std::make_pair(2, kCtrlEnter));
  // The procedure: store, select the current field, edit all.
  f.h.screen.entry().store_fields();
  f.h.screen.entry().select_field(f.h.screen.entry().last_field());
  f.h.screen.entry().edit_all();
  EXPECT_EQ(f.run(), std::make_pair(2, kNone));
  EXPECT_EQ(f.run(), std::make_pair(3, kNone));
  EXPECT_EQ(f.run(), std::make_pair(4, kNone));
  EXPECT_EQ(f.run(), std::make_pair(5, kNone));
  EXPECT_TRUE(f.h.keyboard.done());

  Form g;
  g.name = "";
  g.h.screen.show_fields();
  g.h.screen.entry().select_field(2);
  g.h.screen.entry().edit_all();
  g.h.keyboard.type("Z");
  g.h.keyboard.type(kEnter);
  EXPECT_EQ(g.run(), std::make_pair(2, kEnter));  // the pass stopped there for a key
  EXPECT_EQ(g.name, "Z         ");
}

TEST(FieldEntry, ArmedKeysEndEntryAtOnce) {
  Form f;
  f.h.screen.entry().arm_key(kCtrlEsc);
  f.h.screen.entry().arm_key(alt('a'), alt('z'));
  f.h.keyboard.type(kCtrlEsc);
  f.h.keyboard.type(alt('x'));
  f.run();
  EXPECT_EQ(f.run(), std::make_pair(2, kCtrlEsc));
  EXPECT_EQ(f.run(), std::make_pair(3, alt('x')));
}

TEST(FieldEntry, F1OpensHelpAndReturnsToTheSamePoint) {
  Form f;
  const std::string path = ::testing::TempDir() + "/KESTREL.HLP";
  {
    std::FILE* out = std::fopen(path.c_str(), "w");
    std::fputs("# help\n@MAIN\nmenu\n@FORM\nThe fund form.\nEnter completes a field.\n", out);
    std::fclose(out);
  }
  f.h.screen.help().set_file(path);
  f.h.keyboard.type(kF1);
  f.h.keyboard.type(kEsc);  // closes the help window
  f.h.keyboard.type('Q');
  f.h.keyboard.type(kEnter);
  const CellBuffer before = f.h.cells();
  f.run();
  f.run();
  // The help window opens beside the form, its first line of text at row 8, column 11.
  EXPECT_TRUE(f.h.display.showed_at(8, 11, "The fund form."));
  EXPECT_EQ(f.name, "QLD       ");
  // Failure texts.
  const std::pair<std::string, std::string> failures[] = {
      {"", "No help is available"},
      {::testing::TempDir() + "/NOSUCH.HLP", "Help file cannot be found"},
  };
  for (const auto& [file, text] : failures) {
    Form g;
    if (!file.empty()) g.h.screen.help().set_file(file);
    g.help_and_leave();
    EXPECT_TRUE(g.h.display.showed_at(8, 11, text)) << text;
  }
  Form g;
  g.h.screen.help().set_file(path);
  g.h.screen.help().set_topic("ADD");
  g.help_and_leave();
  EXPECT_TRUE(g.h.display.showed_at(8, 11, "No help for this topic can be found"));
  (void)before;
}

// The help window shows the topic as read from the station's files, not the host's: the
// lines of the form's topic only, without their line ends.
TEST(FieldEntry, HelpTextIsReadFromTheGivenFiles) {
  MemoryFiles files;
  files.add("KESTREL.HLP",
            "# help\r\n@MAIN\r\nmenu\r\n@FORM\r\nFrom memory.\r\nSecond line\r\n@ADD\r\nnot this");
  Form f(files);
  f.h.screen.help().set_file("KESTREL.HLP");
  f.help_and_leave();
  // The topic's lines in the help window, one a row, each at column 11 after the blank
  // column of the window's margin.
  EXPECT_TRUE(f.h.display.showed_at(8, 10, " From memory.      ")) << f.h.display.frames.back();
  EXPECT_TRUE(f.h.display.showed_at(9, 10, " Second line      "));
  EXPECT_FALSE(f.h.display.showed("not this"));
  EXPECT_FALSE(f.h.display.showed("menu"));
}

// A menu of two rows of items.
const ScreenDef& menu_screen(bool letter_chooses) {
  static ScreenDef d[2];
  ScreenDef& s = d[letter_chooses ? 1 : 0];
  if (s.items.empty()) {
    s.rows = 10, s.cols = 60, s.position = std::make_pair(1, 1), s.colour = attr(kYellow, kBlue);
    s.items = {control(), menu("CHOICE",
                               {{2, 2, "Access Fund"},
                                {2, 20, "Print Totals"},
                                {4, 2, "Set Up Funds"},
                                {4, 20, "Configure"}},
                               letter_chooses)};
  }
  return s;
}

// A list of items one below the other, each centred in its own column (as in a box):
// Up and Down go to the nearest item on the row above or below.
// Where the highlight goes, on the choices' places alone: two rows of a menu bar with a
// list below them whose lines are centred, so that their columns differ.
TEST(MenuMoves, EachKeyFindsTheNearestChoiceThatWay) {
  const std::vector<MenuChoice> choices = {
      {2, 3, "Funds"},  {2, 12, "Registry"}, {2, 24, "Reports"},  // 0 1 2
      {3, 3, "Config"}, {3, 24, "Exit"},                          // 3 4
      {5, 14, "Add"},   {6, 12, "Change"},   {7, 13, "Delete"},   // 5 6 7
  };
  struct Case {
    int from;
    Key key;
    int to;
  };
  const Case cases[] = {
      {0, kRight, 1},       {1, kRight, 2},    {2, kRight, 0},  // wraps round within the row
      {0, kLeft, 2},        {3, kRight, 4},    {4, kRight, 3}, {0, kDown, 3},
      {1, kDown, 3},  // the nearest row below, the nearest column there
      {2, kDown, 4},        {4, kDown, 5},     {5, kDown, 6},  {6, kDown, 7},
      {7, kDown, -1},       {0, kUp, -1},      {6, kUp, 5},    {5, kUp, 4},
      {3, kUp, 0},          {5, kLeft, 5},  // alone on its row: wraps onto itself
      {7, kTab, 0},         {0, kShiftTab, 7}, {4, kHome, 0},  {1, kEnd, 7},
      {1, kEnter, kNoMove}, {1, 'R', kNoMove},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menu_move(choices, c.from, c.key), c.to) << key_name(c.key) << " from " << c.from;
  }
  EXPECT_EQ(menu_letter(choices, 1, 'r'), 2);  // the next after the current one
  EXPECT_EQ(menu_letter(choices, 2, 'R'), 1);  // round the menu
  EXPECT_EQ(menu_letter(choices, 0, 'f'), 0);  // the current one last
  EXPECT_EQ(menu_letter(choices, 0, 'z'), -1);
}

TEST(MenuField, UpAndDownFollowAListWhoseItemsAreCentred) {
  static const ScreenDef def = [] {
    ScreenDef s;
    s.rows = 10, s.cols = 40, s.position = std::make_pair(1, 1), s.colour = attr(kWhite, kRed);
    s.items = {
        control(),
        menu("ACTION",
             {{2, 6, "Deposit"}, {3, 5, "Withdraw"}, {4, 5, "Interest"}, {5, 3, "Capital Gain"}})};
    return s;
  }();
  struct Case {
    std::vector<Key> keys;
    int choice;
    Key key;
  };
  const Case cases[] = {
      {{kDown, kEnter}, 2, kEnter},
      {{kDown, kDown, kEnter}, 3, kEnter},
      {{kDown, kDown, kDown, kDown}, 4, kDown},  // nothing below the last: chooses it
      {{kDown, kDown, kUp, kEnter}, 2, kEnter},
  };
  for (const Case& c : cases) {
    Harness h;
    std::string action;
    h.screen.open_screen(def);
    h.screen.bind("ACTION", bind_text(action, 12));
    for (Key k : c.keys)
      h.keyboard.type(k);
    h.screen.entry().run_fields();
    h.screen.entry().run_fields();
    EXPECT_EQ(h.screen.entry().last_choice(), c.choice) << c.keys.size();
    EXPECT_EQ(h.screen.entry().last_key(), c.key) << c.keys.size();
  }
}

TEST(MenuField, KeysMoveTheHighlightAndChoose) {
  struct Case {
    std::vector<Key> keys;
    int choice;
    Key key;
  };
  const Case cases[] = {
      {{kEnter}, 1, kEnter},
      {{kRight, kEnter}, 2, kEnter},
      {{kRight, kRight, kEnter}, 1, kEnter},  // wraps within the row
      {{kLeft, kEnter}, 2, kEnter},
      {{kDown, kEnter}, 3, kEnter},
      {{kDown, kDown}, 3, kDown},  // Down with nothing below chooses
      {{kTab, kTab, kTab, kTab, kEnter}, 1, kEnter},
      {{kShiftTab, kEnter}, 4, kEnter},
      {{kEnd, kHome, kEnter}, 1, kEnter},
      {{'c', kEnter}, 4, kEnter},
      {{'s', 'x', kEnter}, 3, kEnter},  // x matches nothing: a beep
  };
  for (const Case& c : cases) {
    Harness h;
    std::string choice;
    h.screen.open_screen(menu_screen(false));
    h.screen.bind("CHOICE", bind_text(choice, 12));
    for (Key k : c.keys)
      h.keyboard.type(k);
    h.screen.entry().run_fields();
    h.screen.entry().run_fields();
    EXPECT_EQ(h.screen.entry().last_choice(), c.choice) << keys::key_name(c.keys.front());
    EXPECT_EQ(h.screen.entry().last_key(), c.key);
  }
  Harness h;
  std::string choice = "Configure";
  h.screen.open_screen(menu_screen(true));
  h.screen.bind("CHOICE", bind_text(choice, 12));
  h.keyboard.type('p');  // in the main menu a letter chooses at once
  h.screen.entry().run_fields();
  h.screen.entry().run_fields();
  EXPECT_EQ(h.screen.entry().last_choice(), 2);
  EXPECT_EQ(choice, "Print Totals");
  h.keyboard.type(kUp);  // nothing above: back to field 1
  h.screen.entry().run_fields();
  EXPECT_EQ(h.screen.entry().last_field(), 1);
  EXPECT_EQ(h.screen.entry().last_key(), kUp);
}

// A list of 5 lines with a bar; `filled` lines hold text.
struct List {
  Harness h;
  int index = 1;
  std::vector<std::string> lines;
  ScreenDef def;
  explicit List(int filled) {
    def.rows = 8, def.cols = 30, def.position = std::make_pair(3, 3),
    def.colour = attr(kLightGreen, kBlack);
    def.items = {control(), repeat(2, 2, "INDEX", 5),
                 display(2, 2, "LINE", text_format(20), "INDEX"), control(), bar("INDEX", 2, 20)};
    for (int i = 0; i < 5; ++i)
      lines.push_back(i < filled ? "line " + std::to_string(i + 1) : "");
    h.screen.open_screen(def);
    h.screen.bind("LINE",
                  {[this](int k) { return lines[static_cast<std::size_t>(k - 1)]; }, nullptr});
    h.screen.top_window()->bindings().bind_index("INDEX", index);
    h.screen.show_fields();
  }
  std::pair<int, int> run_bar() {
    h.screen.entry().select_field(3);
    h.screen.entry().run_fields();
    return {index, h.screen.entry().last_choice()};
  }
};

TEST(SelectionBar, MovesCompletesAndSkipsBlankLines) {
  List l(3);
  l.h.keyboard.type(kDown);
  l.h.keyboard.type(kEnter);
  EXPECT_EQ(l.run_bar(), std::make_pair(2, 2));
  EXPECT_EQ(l.h.screen.entry().last_key(), kEnter);
  // The bar is black on green while it rests on a line.
  l.h.keyboard.type(kPgDn);
  l.h.screen.entry().select_field(3);
  l.h.screen.entry().run_fields();
  EXPECT_EQ(l.h.screen.entry().last_choice(), 2);
  EXPECT_EQ(colour_at(l.h.display.shown, 5, 5), attr(kBlack, kGreen));
  // Down from the third line runs over the blank ones and completes with Down.
  l.index = 3;
  l.h.keyboard.type(kDown);
  EXPECT_EQ(l.run_bar(), std::make_pair(5, 0));
  EXPECT_EQ(l.h.screen.entry().last_key(), kDown);
  // Next time the bar stands on the first line.
  l.h.keyboard.type(kEnter);
  EXPECT_EQ(l.run_bar(), std::make_pair(1, 1));
  // Up on the first line completes with 0; End goes to the last line with text.
  l.h.keyboard.type(kUp);
  EXPECT_EQ(l.run_bar(), std::make_pair(1, 0));
  l.h.keyboard.type(kEnd);
  l.h.keyboard.type('x');
  EXPECT_EQ(l.run_bar(), std::make_pair(3, 3));
  EXPECT_EQ(l.h.screen.entry().last_key(), 'x');
  // Esc goes back.
  l.h.keyboard.type(kEsc);
  l.h.screen.entry().select_field(3);
  l.h.screen.entry().run_fields();
  EXPECT_EQ(l.h.screen.entry().last_field(), 1);
}

TEST(SelectionBar, AnEmptyListCompletesAtOnce) {
  List l(0);
  EXPECT_EQ(l.run_bar().second, 0);
  EXPECT_EQ(l.h.screen.entry().last_field(), 3);
}

}  // namespace
}  // namespace kestrel::screen
