#include "program/fund_prompt.h"

#include "program/open_file.h"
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

bool pick_fund(Station& st) {
  // The picker opens at the fund of that name, or the next one. (ACCOUNTS may be closed,
  // its keys waiting for a rebuild: the picker then says why.) No current fund before the
  // search, so that a name no fund has leaves none.
  st.accounts.rec.name = st.selected_fund;
  if (st.accounts.is_open()) {
    (void)st.accounts.read(0);
    (void)st.accounts.read_by_key(data::AccountRecord::kAccountKey);
  }
  if (!st.procedures.fund_picker) {
    st.screen.beep();
    return false;
  }
  const Request saved_request = st.form_action;
  st.form_action = Request::kSelect;
  st.picker_help = st.screen.help().topic();
  st.procedures.fund_picker(st);
  st.picker_help.clear();
  const bool picked = st.form_action == Request::kDone;
  st.form_action = saved_request;
  if (picked) st.selected_fund = std::string(st.accounts.rec.name.clipped());
  return picked;
}

void run_fund_fields(Station& st, Procedure target, const FundFields& fields) {
  ScreenService& s = st.screen;
  for (;;) {
    s.show_fields();
    const FieldEntry::Step step = s.entry().form_step();
    if (step == FieldEntry::Step::kLeave) return;
    if (step == FieldEntry::Step::kAgain) continue;
    const int field = s.entry().last_field();
    if (field == fields.start) {
      if (s.entry().last_key() == keys::kEsc) return;
    } else if (field == fields.fund) {
      // Left without a choice (Esc or Ctrl-Esc): back to the main menu, the fund kept.
      if (!pick_fund(st)) return;
    } else if (field == fields.open) {
      // A registry whose keys another station's use kept from being rebuilt stays
      // closed: the message was shown, and back to the main menu, nothing opened.
      if (!OPEN_REG(st)) return;
      st.form_action = Request::kDone;
      restart(target);
    }
  }
}

void run_fund_prompt(Station& st, Procedure target, std::string_view help) {
  ScreenService& s = st.screen;
  Screen screen(s, prompt_screen());
  s.help().set_topic(help);
  s.hide_cursor();
  if (st.registry.is_open()) (void)st.registry.close();
  s.bind("FUND", bind_text(st.selected_fund, 30));
  run_fund_fields(st, target, {kPromptStart, kPromptFund, kPromptOpen});
}

}  // namespace kestrel
