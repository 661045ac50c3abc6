// Opening the chosen fund's registry.
#include <chrono>

#include "data/update_sequence.h"
#include "program/open_file.h"

namespace kestrel {

bool OPEN_REG(Station& st) {
  st.files.set_stale_wait(data::kStaleHoldWait);
  if (st.registry.is_open()) (void)st.registry.close();
  // The registry is the file of the fund's abbreviation, as the fund form stored it.
  st.registry.set_name(st.accounts.rec.abbreviation.str());
  const bool opened = open_or_recover(st, st.registry, "REGISTRY");
  st.files.set_stale_wait(std::nullopt);
  if (!opened) return false;  // the rebuild needed exclusive access: nothing is open
  st.screen.blank_area();
  return true;
}

}  // namespace kestrel
