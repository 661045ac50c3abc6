#pragma once

#include <string>

#include "core/text.h"
#include "data/error.h"
#include "data/rebuild_and_share.h"
#include "data/table.h"
#include "program/station.h"

// Opening a data file for shared use, as every procedure that keeps one open does.
namespace kestrel {

// The open-or-recover sequence of a file that is opened for shared use: missing keys are
// rebuilt (with exclusive access, the row 25 text naming `label`), a missing file is
// created, any other error gives the stop box until Esc ends the program; so does a
// rebuild or a create whose file cannot be opened again. False when the keys could not be
// rebuilt (the caller stops opening files).
template <typename R>
bool open_or_recover(Station& st, data::Table<R>& file, const std::string& label) {
  screen::ScreenService& s = st.screen;
  data::Status status = file.open(data::Sharing::kShared);
  if (status.ok()) return true;
  if (status.is(data::kRebuildKeys)) {
    s.set_colour(screen::kBlack, screen::kLightGrey);
    s.show_text(25, 1, centre("REBUILDING KEY FILES FOR " + label, 80));
    s.refresh();
    if (!file.open(data::Sharing::kExclusive).ok()) {
      s.show_text(25, 1, centre("EXCLUSIVE ACCESS REQUIRED TO REBUILD KEYS FOR " + label, 80));
      (void)s.wait_key_over_message();
      return false;
    }
    status = data::rebuild_and_share(file);
    s.set_colour(screen::kLightGrey, screen::kBlack);
    s.blank_area(25, 1, 1, 80);
    if (status.ok()) return true;
  } else if (status.is(data::kFileNotFound)) {
    const data::Status created = file.create();
    // The halt box and the dump name the host's error as the create met it.
    if (!created.ok()) throw data::Halt(file.name(), created.code(), created.os_error());
    status = file.close();
    if (status.ok()) status = file.open(data::Sharing::kShared);
    if (status.ok()) return true;
  }
  // Any other error: the stop box, again and again, until Esc ends the program. The
  // host's text follows when the operating system refused something.
  std::string message = "Cannot Share " + label + " - Error: " + std::string(status.text());
  if (status.os_error() != 0) message += " (" + data::os_error_text(status.os_error()) + ")";
  for (;;)
    s.stop_box(message);
}

// A file the start left closed (its keys needed a rebuild while another station had it
// open) is opened when it is next needed: shared, after rebuilding its keys when they
// must be and no other station has the file open. Never halts and never waits for a
// key: success, or why it cannot be opened yet.
template <typename R>
data::Status reopen(data::Table<R>& file) {
  if (file.is_open()) return {};
  const data::Status shared = file.open(data::Sharing::kShared);
  if (!shared.is(data::kRebuildKeys)) return shared;
  const data::Status exclusive = file.open(data::Sharing::kExclusive);
  if (!exclusive.ok()) return exclusive;
  return data::rebuild_and_share(file);
}

// A screen whose file cannot be opened yet says why on the line of its window given by
// (row, col, width): the error text centred, with a beep; the next key closes it.
inline void show_unavailable(Station& st, int row, int col, int width, std::string_view text) {
  st.screen.show_text(row, col, centre(text, static_cast<std::size_t>(width)));
  st.screen.beep();
  (void)st.screen.wait_key();
}

// Opens for shared use the registry of the fund in the ACCOUNTS record buffer (the file
// of its abbreviation), creating it when missing and rebuilding its keys when they must
// be. False when the keys needed a rebuild that another station's use of the registry
// prevented (the row 25 message was shown and a key read): nothing is open then. The
// fund prompt of the registry and those of the registry reports use it.
bool OPEN_REG(Station& st);

}  // namespace kestrel
