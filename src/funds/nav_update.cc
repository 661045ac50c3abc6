// The NAV updates: the window of the fund list and the one-line prompt of the registry.
#include "core/formats.h"
#include "domain/fund_update.h"
#include "funds/funds.h"
#include "screen/form.h"

namespace kestrel {
namespace {

using namespace screen;

const ScreenDef& nav_update_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 9, d.cols = 45, d.colour = attr(kLightCyan, kMagenta), d.help = "UP_NAV";
    d.items = {shadow(attr(kWhite, kBlack)), frame(1, 1, 8, 43)};
    d.items.push_back(text(2, 12, "Enter New NAV for Fund"));
    d.items.push_back(display(3, 7, "FUND", text_format(31)));
    d.items.push_back(text(5, 15, "NAV   :"));
    // Fields are numbered in the order added, and the display takes no number: this control is 1,
    // the entry 2 and the last control 3. nav_window tests for 1 and 3.
    d.items.push_back(control(3, 38));
    d.items.push_back(entry(5, 22, "NEW_NAV", number_format(formats::kNav), kNumLock));
    d.items.push_back(control(5, 31));
    return d;
  }();
  return def;
}

// Keeps the control, entry, control order of the larger window, so that nav_window can run both.
const ScreenDef& little_nav_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 1, d.cols = 9, d.position = std::make_pair(22, 15);
    d.colour = attr(kBlack, kLightGrey), d.help = "UP_NAV";
    d.items = {panel(1, 1, 1, 1, attr(kWhite, kBlack)), control(1, 1),
               entry(1, 1, "NEW_NAV", number_format(formats::kNav), kNumLock), control(1, 1)};
    return d;
  }();
  return def;
}

// Stores NEW_NAV in the fund read by the caller (only its NAV and marker change; a fund
// deleted meanwhile stays deleted); the request is done once it is written.
void write_nav(Station& st) {
  const domain::FundWriteResult r = domain::write_fund_nav(
      st.accounts, st.files, domain::current_fund(st.accounts), st.new_nav, &st.previous_nav);
  // The request is left as it was, so the caller does not take the NAV as stored.
  if (r == domain::FundWrite::kGone) return;
  if (r == domain::FundWrite::kFailed) {
    st.screen.stop_box("Error: " + std::string(r.status.text()) + " Changing ACCOUNTS");
    return;
  }
  st.form_action = Request::kDone;
}

// Runs either window on the fund already in the record buffer. The entry works directly on
// st.new_nav, which is not set here, so it opens with the value the caller left there.
void nav_window(Station& st, const ScreenDef& def, bool shows_name) {
  ScreenService& s = st.screen;
  Screen screen(s, def);
  s.hide_cursor();
  st.previous_nav = st.accounts.rec.nav;
  const std::string name = centre(st.accounts.rec.name.view(), 31);
  // The name is captured by value, so the line keeps the text read at opening. Only a screen with
  // a FUND item needs the binding.
  if (shows_name) s.bind("FUND", {[name](int) { return name; }, nullptr});
  s.bind("NEW_NAV", bind_number(st.new_nav, formats::kNav));
  s.show_fields();
  for (;;) {
    const auto step = s.entry().form_step();
    if (step == FieldEntry::Step::kLeave) return;
    if (step == FieldEntry::Step::kAgain) continue;
    const keys::Key key = s.entry().last_key();
    // Esc on the first control closes the window with nothing written.
    if (s.entry().last_field() == 1 && key == keys::kEsc) return;
    // Reaching the control behind the entry means the NAV was accepted. The window then closes
    // whether or not the write succeeded.
    if (s.entry().last_field() == 3) {
      write_nav(st);
      return;
    }
  }
}

}  // namespace

void UP_NAV(Station& st) {
  nav_window(st, nav_update_screen(), true);
}

void LTLENAV(Station& st) {
  nav_window(st, little_nav_screen(), false);
}

}  // namespace kestrel
