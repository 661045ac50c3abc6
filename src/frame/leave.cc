// The exit question.
#include "frame/frame.h"

namespace kestrel {
namespace {

using namespace screen;

const ScreenDef& leave_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 4, d.cols = 52, d.colour = attr(kWhite, kMagenta);
    // 49 fill characters and the two sides make 51 columns, which leaves column 52 and row 4 of
    // the 4 by 52 screen for the black panels.
    static const std::string top = frame_line('\xC9', '\xCD', '\xBB', 49);
    static const std::string side = frame_line('\xBA', ' ', '\xBA', 49);
    static const std::string bottom = frame_line('\xC8', '\xCD', '\xBC', 49);
    // The side line of row 2 must come before the question, because its blanks would paint over
    // the text.
    d.items = {
        see_through(1, 52, 1, 1), panel(2, 52, 3, 1, attr(kWhite, kBlack)),
        see_through(4, 1, 1, 2),  panel(4, 3, 1, 49, attr(kWhite, kBlack)),
        text(1, 1, top),          text(2, 1, side),
        text(3, 1, bottom),       text(2, 9, "Do You Really Want to Exit? (Y/N)"),
        control(2, 42),           entry(2, 44, "EXIT_ANSWER", text_format(1), kUpper),
        control(2, 45),
    };
    return d;
  }();
  return def;
}

}  // namespace

void LEAVE(Station& st) {
  ScreenService& s = st.screen;
  Screen screen(s, leave_screen());
  s.hide_cursor();
  s.bind("EXIT_ANSWER", bind_text(st.exit_answer, 1));
  s.show_fields();
  for (;;) {
    const auto step = s.form_step();
    if (step == ScreenService::Step::kLeave) return;
    if (step == ScreenService::Step::kAgain) continue;
    const keys::Key key = s.last_key();
    // Field 1 is the control before the entry: Esc there ends the question without touching
    // form_action. Field 3, the control after it, is reached once the entry is passed.
    if (s.last_field() == 1) {
      if (key == keys::kEsc) return;
      continue;
    }
    if (s.last_field() == 3) {
      st.form_action = 0;
      return;
    }
  }
}

}  // namespace kestrel
