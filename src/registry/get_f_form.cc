// The fund prompt of "Access Fund".
#include "registry/registry.h"
#include "screen/form.h"

namespace kestrel {
namespace {

using namespace screen;

// The prompt's fields: control fields before and after the fund's name, and one on it.
enum PromptField : int { kPromptStart = 1, kPromptFund = 2, kPromptOpen = 3 };

const ScreenDef& prompt_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 1, d.cols = 80, d.position = std::make_pair(1, 1);
    d.colour = attr(kWhite, kRed);
    d.items = {text(1, 15, "Enter Fund to Access:"), display(1, 38, "FUND", text_format(30)),
               control(1, 36), control(1, 38), control(1, 68)};
    return d;
  }();
  return def;
}

}  // namespace

void GET_F_FORM(Station& st) {
  ScreenService& s = st.screen;
  Screen screen(s, prompt_screen());
  s.hide_cursor();
  if (st.registry.is_open()) st.registry.close();
  s.bind("FUND", bind_text(st.selected_fund, 30));
  s.show_fields();
  for (;;) {
    s.show_fields();
    s.clear_armed_keys();
    s.arm_key(keys::kCtrlEnter);
    s.arm_key(keys::kCtrlEsc);
    s.run_fields();
    const keys::Key key = s.last_key();
    if (key == keys::kCtrlEsc) return;
    if (key == keys::kCtrlEnter) {
      s.take_all_fields();
      continue;
    }
    switch (s.last_field()) {
      case kPromptStart:
        if (key == keys::kEsc) return;
        break;
      case kPromptFund: {
        // The picker opens at the fund of that name, or the next one. (ACCOUNTS may be
        // closed, its keys waiting for a rebuild: the picker then says why.)
        st.accounts.rec.name = st.selected_fund;
        if (st.accounts.is_open()) {
          st.accounts.read(0);
          st.accounts.read_by_key(data::AccountRecord::kAccountKey);
        }
        const int saved_request = st.form_action;
        st.form_action = request::kSelect;
        if (!st.procedures.fund_picker) {
          s.beep();
          return;
        }
        st.procedures.fund_picker(st);
        const bool picked = st.form_action == request::kDone;
        st.form_action = saved_request;
        // Left without a choice (Esc or Ctrl-Esc): back to the main menu.
        if (!picked) return;
        st.selected_fund = std::string(st.accounts.rec.name.clipped());
        s.show_fields();
        break;
      }
      case kPromptOpen:
        if (!OPEN_REG(st)) return;  // the message was shown: back to the main menu
        st.form_action = request::kDone;
        restart(REG_TABLE);
      default:
        break;
    }
  }
}

}  // namespace kestrel
