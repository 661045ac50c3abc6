// The main menu: the sign-on box and the six choices.
#include "frame/frame.h"

namespace kestrel {
namespace {

using namespace screen;

// `n` must not be negative: the cast would turn it into an enormous length.
std::string repeat_char(char c, int n) {
  return std::string(static_cast<std::size_t>(n), c);
}

// A line of the sign-on and menu boxes: its left character, `inner` fill characters, its
// right character. The boxes' lines paint their blanks in the colour under their first
// cell, over the bands behind them, as texts do.
std::string frame_line(char left, char fill, char right, int inner) {
  return std::string(1, left) + std::string(static_cast<std::size_t>(inner), fill) + right;
}

// The definition is built on the first call and the same object is returned from then on, so
// nothing that changes from one showing to the next belongs in it.
const ScreenDef& main_menu_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 24, d.cols = 80, d.position = std::make_pair(1, 1);
    d.colour = attr(kYellow, kBlue);
    d.help = "MAIN";
    // 68 fill characters and two sides make 70, the width of the panel at column 6 that these
    // lines cover; the menu box below does the same with 38 and 40.
    static const std::string sign_top = frame_line('\xD6', '\xC4', '\xB7', 68);
    static const std::string sign_side = frame_line('\xBA', ' ', '\xBA', 68);
    static const std::string sign_bottom = frame_line('\xD3', '\xC4', '\xBD', 68);
    static const std::string box_top = frame_line('\xD5', '\xCD', '\xB8', 38);
    static const std::string box_side = frame_line('\xB3', ' ', '\xB3', 38);
    static const std::string box_rule = frame_line('\xC6', '\xCD', '\xB5', 38);
    // 1 + 19 + 1 + 18 + 1 = 40 characters, as wide as the other box lines. Starting at column 21,
    // the divider falls in column 41, between the General and the Reports choices.
    static const std::string box_split =
        frame_line('\xB3', ' ', '\xB3', 19) + repeat_char(' ', 18) + "\xB3";
    static const std::string rule7 = repeat_char('\xC4', 7);
    // Centred to the 68 columns between the sides, hence shown from column 7 where the box starts
    // at 6.
    static const std::string title = centre("Mutual Fund Holdings, Registry and Reports", 68);
    // The order matters: panels come first, then the box lines, then the words inside them, since
    // the blanks of a line drawn later would cover a title already there.
    d.items = {
        panel(2, 6, 7, 70, attr(kBlue, kCyan)),
        panel(3, 76, 6, 2, attr(kWhite, kBlack)),
        panel(3, 25, 1, 33, attr(kRed, kCyan)),
        panel(7, 8, 1, 67, attr(kBlack, kCyan)),
        panel(11, 21, 12, 40, attr(kWhite, kRed)),
        panel(12, 61, 11, 2, attr(kWhite, kBlack)),
        panel(9, 8, 1, 70, attr(kLightGrey, kBlack)),
        panel(24, 37, 1, 10, attr(kWhite, kBlue)),
        panel(14, 28, 2, 7, attr(kLightCyan, kRed)),
        panel(14, 48, 2, 7, attr(kLightCyan, kRed)),
        panel(23, 23, 1, 40, attr(kWhite, kBlack)),
        panel(23, 30, 1, 25, attr(kLightGrey, kBlack)),
        text(2, 6, sign_top),
        text(3, 6, sign_side),
        text(4, 6, sign_side),
        text(5, 6, sign_side),
        text(6, 6, sign_side),
        text(7, 6, sign_side),
        text(8, 6, sign_bottom),
        text(3, 38, "KESTREL"),
        text(4, 35, "Version 1.30"),
        text(5, 7, title),
        text(11, 21, box_top),
        text(12, 21, box_side),
        text(12, 37, "Main Menu"),
        text(13, 21, box_rule),
        text(14, 21, box_split),
        text(15, 21, box_split),
        text(16, 21, box_split),
        text(17, 21, box_split),
        text(18, 21, box_split),
        text(19, 21, box_split),
        text(20, 21, box_split),
        text(21, 21, box_split),
        text(14, 28, "General"),
        text(14, 48, "Reports"),
        text(15, 28, rule7),
        text(15, 48, rule7),
        text(24, 37, "<F1> Help"),
    };
    // The dollar signs.
    const std::pair<int, std::vector<int>> dollars[] = {
        {1, {1, 20, 40, 60, 80}}, {5, {1, 80}},      {9, {1, 20, 40, 60, 80}},
        {11, {10, 70}},           {15, {10, 70}},    {19, {10, 70}},
        {13, {1, 20, 80}},        {17, {1, 20, 80}}, {21, {1, 20, 80}},
        {23, {10, 30, 50, 70}},
    };
    // Each pair is a row and the columns that get a sign in it: {5, {1, 80}} puts one at either
    // end of row 5.
    for (const auto& [row, cols] : dollars) {
      for (int col : cols)
        d.items.push_back(text(row, col, "$"));
    }
    // Two controls in the same cell take field numbers 1 and 2, which makes the menu field 3. The
    // switch in MAIN_MENU relies on these numbers.
    d.items.push_back(control(24, 46));
    d.items.push_back(control(24, 46));
    // The order of the choices, not their place on the screen, has to agree with the station's
    // main menu table: " Breakdowns " stands before " Set Up Funds " although it is to the right
    // of it.
    d.items.push_back(menu("SELECTION",
                           {{16, 25, " Access Fund "},
                            {16, 47, " Totals "},
                            {18, 45, " Breakdowns "},
                            {18, 25, " Set Up Funds "},
                            {20, 26, " Configure "},
                            {20, 46, " Registry "}},
                           true));
    return d;
  }();
  return def;
}

}  // namespace

// Each pass refreshes the device name, runs the fields until a key or a choice ends them, and acts
// on that. The menu is left by Ctrl+Esc, which asks nothing, or by a "Y" in st.exit_answer.
void MAIN_MENU(Station& st) {
  ScreenService& s = st.screen;
  Screen screen(s, main_menu_screen());
  s.hide_cursor();
  std::string selection(32, ' ');
  s.bind("SELECTION", bind_text(selection, 32));
  s.set_idle([&st] { TIMER(st); });
  for (;;) {
    // DEFAULT may have been left closed at the start: a shared open is tried on every
    // pass, and the device name stays as it was while that fails.
    if (!st.defaults.is_open()) (void)st.defaults.open(data::Sharing::kShared);
    if (st.defaults.is_open() && st.defaults.read(1).ok())
      st.device_name = std::string(st.defaults.rec.device.clipped());
    // Tested at the top of the pass, so that a "Y" ends the menu whether LEAVE was run by Alt+X
    // below or by a chosen procedure.
    if (st.exit_answer == "Y") return;
    // Armed anew on every pass, so that the menu has just these three keys whatever a procedure
    // run from it did to the set.
    s.entry().clear_armed_keys();
    s.entry().arm_key(keys::kCtrlEsc);
    s.entry().arm_key(keys::kCtrlEnter);
    s.entry().arm_key(keys::alt('x'));
    s.entry().run_fields();
    const keys::Key key = s.entry().last_key();
    if (key == keys::alt('x')) {
      s.entry().store_fields(s.entry().last_field());
      // LEAVE changes form_action when its question is answered; the menu's own value is put back
      // so that a "no" leaves no trace in it.
      const Request saved_action = st.form_action;
      LEAVE(st);
      st.form_action = saved_action;
      s.entry().select_field(s.entry().last_field());
      continue;
    }
    if (key == keys::kCtrlEsc) return;
    if (key == keys::kCtrlEnter) {
      s.entry().take_all_fields();
      continue;
    }
    // Esc on field 2 selects field 1, and Esc on field 1 selects field 3, so backing out of the
    // menu comes round to it again instead of ending the program.
    switch (s.entry().last_field()) {
      case 1:
        if (key == keys::kEsc) s.entry().select_field(3);
        break;
      case 2:
        s.entry().select_field(key == keys::kEsc ? 1 : 3);
        break;
      case 3: {
        const int choice = s.entry().last_choice();
        // The station's table names the procedure of each choice; one not built yet
        // answers with a beep.
        if (choice < 1 || choice > 6) break;
        // Choices count from 1 and the table from 0; the check above keeps the index within 0 to
        // 5.
        const Procedure chosen = st.main_menu[static_cast<std::size_t>(choice - 1)];
        if (chosen != nullptr) {
          chosen(st);
        } else {
          s.beep();
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace kestrel
