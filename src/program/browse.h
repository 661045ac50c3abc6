#pragma once

#include "data/update_sequence.h"
#include "program/page_list.h"
#include "program/station.h"

// What the browse screens and update forms share: adding and deleting through a form
// from a page list, and a form's answer to the outcome of the update sequence.
namespace kestrel {

// Ins: a cleared record and no current record, the form with request 1; on success the
// page is rebuilt at the new record. Returns whether it was added.
template <typename R, typename Entry>
bool add_through(Station& st, data::Table<R>& table, PageBrowser<R, Entry>& pages, Procedure form) {
  table.clear();
  st.form_action = 1;
  table.read(0);
  form(st);
  if (st.form_action != 0) return false;
  pages.show_position = table.current_record();
  pages.page_at_show_position();
  return true;
}

// Del: the record under the bar, the form with request 3; on success the page is
// rebuilt from its first entry and the bar keeps its line. A record that can no longer
// be read is passed over.
template <typename R, typename Entry>
void delete_through(Station& st, PageBrowser<R, Entry>& pages, Procedure form) {
  if (!pages.read_under_bar()) return;
  st.form_action = 3;
  form(st);
  if (st.form_action != 0) return;
  const int line = pages.bar_line;
  pages.same_page();
  pages.bar_line = line;
}

// One pass of an update form's entry loop: the armed keys, field entry, the message of
// the request, and the common answer to Ctrl-Enter. False on Ctrl-Esc (the form
// returns, nothing written); true otherwise, with `again` set when the pass is done.
inline bool form_pass(Station& st, bool* again) {
  st.screen.show_fields();
  const auto step = st.screen.form_step();
  if (step == screen::ScreenService::Step::kLeave) return false;
  st.form_message = st.form_action == 1   ? "Record will be Added"
                    : st.form_action == 2 ? "Record will be Changed"
                                          : "Press Enter to Delete";
  *again = step == screen::ScreenService::Step::kAgain;
  return true;
}

// What every browse does after field entry: Ctrl-Esc leaves; Ctrl-Enter off the list is
// the common answer; field 1 leaves on Esc, or when the user declined to add a first
// record; field 2 passes on to the list (field 3), or back to field 1 on Esc.
enum class BrowseStep { kLeave, kAgain, kField2, kList };
inline BrowseStep browse_step(Station& st, bool have_records) {
  screen::ScreenService& s = st.screen;
  const keys::Key key = s.last_key();
  const int field = s.last_field();
  if (key == keys::kCtrlEsc) return BrowseStep::kLeave;
  if (key == keys::kCtrlEnter && field != 3) {
    s.take_all_fields();
    return BrowseStep::kAgain;
  }
  if (field == 1)
    return key == keys::kEsc || !have_records ? BrowseStep::kLeave : BrowseStep::kAgain;
  if (field == 2) {
    s.select_field(key == keys::kEsc ? 1 : 3);
    return BrowseStep::kField2;
  }
  return field == 3 ? BrowseStep::kList : BrowseStep::kAgain;
}

// Adding the first record of an empty file from its browse: on return, whether the
// list holds it now (else the browse closes: its field 1 is selected).
template <typename R, typename Entry>
bool add_first(Station& st, data::Table<R>& table, PageBrowser<R, Entry>& pages, Procedure form) {
  table.clear();
  st.form_action = 1;
  table.read(0);
  form(st);
  pages.show_position = table.current_record();
  pages.first_page();
  if (pages.list.count() > 0) return true;
  st.screen.select_field(1);
  return false;
}

// A form's answer to the update sequence: true when it is done (FORM_ACTION 0).
// Otherwise the message goes on the form's line and entry goes back to `first_field`:
// after a change by another station (with a beep), a duplicate key, or any other error
// (after the stop box; nothing was written and the request stays as it was).
inline bool answer_update(Station& st, data::UpdateResult result, const std::string& message,
                          int first_field) {
  switch (result) {
    case data::UpdateResult::kWritten:
    case data::UpdateResult::kGone:
      st.form_action = 0;
      return true;
    case data::UpdateResult::kChanged:
      st.screen.beep();
      break;
    case data::UpdateResult::kDuplicate:
      break;
    case data::UpdateResult::kError:
      st.screen.stop_box(message);
      break;
  }
  st.form_message = message;
  st.screen.select_field(first_field);
  return false;
}

}  // namespace kestrel
