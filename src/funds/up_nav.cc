// The NAV updates: the window of the fund list and the one-line prompt of the registry.
#include "core/cp437.h"
#include "core/formats.h"
#include "data/update_sequence.h"
#include "funds/funds.h"

namespace kestrel {
namespace {

using namespace screen;

const ScreenDef& up_nav_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 9, d.cols = 45, d.colour = attr(kLightCyan, kMagenta), d.help = "UP_NAV";
    d.items = {shadow(attr(kWhite, kBlack)), frame(1, 1, 8, 43)};
    d.items.push_back(text(2, 12, "Enter New NAV for Fund"));
    d.items.push_back(display(3, 7, "FUND", text_format(31)));
    d.items.push_back(text(5, 15, "NAV   :"));
    d.items.push_back(control(3, 38));
    d.items.push_back(entry(5, 22, "NEW_NAV", number_format(formats::kNav), kNumLock));
    d.items.push_back(control(5, 31));
    return d;
  }();
  return def;
}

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

// Stores NEW_NAV in the fund read by the caller: the fund is read again under a hold
// just before the write and only its NAV and marker change, so that what another
// station changed meanwhile (its name, its shares) stays. A fund deleted meanwhile stays
// deleted.
void read_and_write_nav(Station& st, data::RecordNumber n, std::uint32_t generation) {
  auto& accounts = st.accounts;
  const data::AccountRecord as_read = accounts.rec;
  accounts.hold(0);
  accounts.read(n);
  if (accounts.error() == data::kRecordHeld) {
    const auto previous = st.files.stale_wait();
    st.files.set_stale_wait(data::kStaleHoldWait);
    accounts.hold(std::nullopt);
    accounts.read(n);
    st.files.set_stale_wait(previous);
  }
  if (accounts.error() == data::kRecordNotFound) return;
  if (accounts.error() == data::kOk && accounts.file().current_generation() != generation) {
    // Deleted meanwhile, and the slot taken by another fund: that fund is not touched.
    accounts.release();
    accounts.read(0);  // no current record, error 35: the fund is gone
    accounts.rec = as_read;
    return;
  }
  if (accounts.error() == data::kOk) {
    // The marker tells how the stored NAV moves: another station may have stored one
    // since the window opened.
    st.previous_nav = accounts.rec.nav;
    accounts.rec.nav = st.new_nav;
    const char marker = st.previous_nav > st.new_nav   ? static_cast<char>(kArrowDown)
                        : st.previous_nav < st.new_nav ? static_cast<char>(kArrowUp)
                                                       : '=';
    accounts.rec.up_or_down = std::string(1, marker);
    accounts.rewrite();
  }
}

void write_nav(Station& st) {
  auto& accounts = st.accounts;
  const data::RecordNumber n = accounts.current_record();
  const std::uint32_t generation = accounts.file().current_generation();
  // Another station may write the fund between this read and the write (after taking
  // this station's hold over as abandoned): the NAV then goes onto its version.
  for (int attempt = 0; attempt < 3; ++attempt) {
    read_and_write_nav(st, n, generation);
    if (accounts.error() != data::kRecordChanged) break;
  }
  if (accounts.error() == data::kRecordNotFound || accounts.error() == data::kRecordNotAvailable)
    return;  // deleted meanwhile: it stays deleted
  if (accounts.error() != data::kOk) {
    st.screen.stop_box("Error: " + std::string(accounts.error_text()) + " Changing ACCOUNTS");
    return;
  }
  st.form_action = 0;
}

void nav_window(Station& st, const ScreenDef& def, bool shows_name) {
  ScreenService& s = st.screen;
  Screen screen(s, def);
  s.hide_cursor();
  st.previous_nav = st.accounts.rec.nav;
  const std::string name = centre(st.accounts.rec.name.view(), 31);
  if (shows_name) s.bind("FUND", {[name](int) { return name; }, nullptr});
  s.bind("NEW_NAV", bind_number(st.new_nav, formats::kNav));
  s.show_fields();
  for (;;) {
    const auto step = s.form_step();
    if (step == ScreenService::Step::kLeave) return;
    if (step == ScreenService::Step::kAgain) continue;
    const keys::Key key = s.last_key();
    if (s.last_field() == 1 && key == keys::kEsc) return;
    if (s.last_field() == 3) {
      write_nav(st);
      return;
    }
  }
}

}  // namespace

void UP_NAV(Station& st) {
  nav_window(st, up_nav_screen(), true);
}

void LTLENAV(Station& st) {
  nav_window(st, little_nav_screen(), false);
}

}  // namespace kestrel
