// The main procedure and the opening of the files that stay open.
#include "data/update_sequence.h"
#include "frame/frame.h"
#include "program/open_file.h"

namespace kestrel {

using namespace screen;

void G_OPENFILES(Station& st) {
  st.files.set_stale_wait(data::kStaleHoldWait);
  if (!open_or_recover(st, st.accounts, "ACCOUNTS")) return;
  if (!open_or_recover(st, st.defaults, "DEFAULT")) return;
  st.files.set_stale_wait(std::nullopt);
  st.screen.blank_area();
}

void KESTREL(Station& st) {
  ScreenService& s = st.screen;
  s.set_colour(kLightGrey, kBlack);
  s.blank_area(1, 1, 25, 80);
  s.help().set_file("KESTREL.HLP");
  G_OPENFILES(st);
  s.reset_colour();
  MAIN_MENU(st);
}

}  // namespace kestrel
