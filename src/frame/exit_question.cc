// The exit question.
#include "frame/frame.h"

namespace kestrel {
namespace {

using namespace screen;

const ScreenDef& leave_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 4, d.cols = 52, d.colour = attr(kWhite, kMagenta);
    d.items = {
        shadow(attr(kWhite, kBlack), 1),
        frame(1, 1, 3, 51),
        text(2, 9, "Do You Really Want to Exit? (Y/N)"),
        control(2, 42),
        entry(2, 44, "EXIT_ANSWER", text_format(1), kUpper),
        control(2, 45),
    };
    return d;
  }();
  return def;
}

}  // namespace

// The answer goes back only through st.exit_answer, where MAIN_MENU looks for "Y". The control,
// the entry and the second control count as fields 1, 2 and 3, in the order of the definition.
void LEAVE(Station& st) {
  ScreenService& s = st.screen;
  Screen screen(s, leave_screen());
  s.hide_cursor();
  s.bind("EXIT_ANSWER", bind_text(st.exit_answer, 1));
  s.show_fields();
  for (;;) {
    const auto step = s.entry().form_step();
    if (step == FieldEntry::Step::kLeave) return;
    if (step == FieldEntry::Step::kAgain) continue;
    const keys::Key key = s.entry().last_key();
    // On the control before the entry, Esc leaves with form_action untouched; another key keeps
    // the question open.
    if (s.entry().last_field() == 1) {
      if (key == keys::kEsc) return;
      continue;
    }
    if (s.entry().last_field() == 3) {
      st.form_action = Request::kDone;
      return;
    }
  }
}

}  // namespace kestrel
