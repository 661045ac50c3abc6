#pragma once

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "screen/page_browser.h"
#include "screen/screen_service.h"

// The browse loop around field entry: the paging keys, scrolling, and the list's own keys
// through callbacks.
namespace kestrel::screen {

// The fields every browse screen has, in this order: two control fields before the
// list (the first leaves the browse backwards, the second passes on to the list) and the
// list's selection bar.
enum BrowseField : int { kBrowseStart = 1, kBrowseLead = 2, kBrowseList = 3 };

// What a screen's own callback made of a key on the list.
enum class ListStep {
  kNotMine,  // not one of the screen's keys: the paging keys get it
  kDone,     // handled: the next pass of field entry
  kLeave,    // the browse ends
};

// The parts of one browse that differ between screens. Every callback may be empty.
struct BrowseHooks {
  std::vector<keys::Key> commands;  // keys armed besides Ctrl-Esc and Ctrl-Enter
  // One of `commands` completed field `field`.
  std::function<void(keys::Key key, int field)> command;
  // Before each pass of field entry (a procedure restores its request code here).
  std::function<void()> pass;
  // Field 2 completed: on to the list, or back to field 1 with Esc.
  std::function<void(keys::Key key)> lead;
  // The list is empty on the list's turn: adds a first entry; true when the list holds
  // one now. False ends the browse when the user next leaves field 1 forwards.
  std::function<bool()> add_first;
  // A key on the list, before the screen's own keys (a search by typing): true when taken.
  std::function<bool(keys::Key key)> typed;
  // The screen's own keys on the list (Ins, Del, Enter ...).
  std::function<ListStep(keys::Key key)> key;
};

// Binds the list's bar to the page list: the bar's line is `bar_line`, and the lines
// holding entries are the page list's, whatever their text shows (a blank one too).
template <typename Entry>
void bind_list(ScreenService& s, std::string_view group, PageBrowser<Entry>& pages) {
  s.top_window()->bindings().bind_index(group, pages.bar_line);
  s.top_window()->bindings().bind_filled(group, [&pages] { return pages.list.count(); });
}

// The browse loop: field entry on the open screen until Ctrl-Esc, Esc from field 1, or
// a callback ends it.
template <typename Entry>
void run_browse(ScreenService& s, PageBrowser<Entry>& pages, const BrowseHooks& hooks) {
  bool have_records = true;
  for (;;) {
    if (hooks.pass) hooks.pass();
    s.entry().clear_armed_keys();
    s.entry().arm_key(keys::kCtrlEsc);
    s.entry().arm_key(keys::kCtrlEnter);
    for (const keys::Key k : hooks.commands)
      s.entry().arm_key(k);
    s.entry().run_fields();
    const keys::Key key = s.entry().last_key();
    const int field = s.entry().last_field();
    if (key == keys::kCtrlEsc) return;
    if (hooks.command && key != keys::kCtrlEnter &&
        std::find(hooks.commands.begin(), hooks.commands.end(), key) != hooks.commands.end()) {
      hooks.command(key, field);
      continue;
    }
    if (key == keys::kCtrlEnter && field != kBrowseList) {
      s.entry().take_all_fields();
      continue;
    }
    if (field == kBrowseStart) {
      if (key == keys::kEsc || !have_records) return;
      continue;
    }
    if (field == kBrowseLead) {
      s.entry().select_field(key == keys::kEsc ? kBrowseStart : kBrowseList);
      if (hooks.lead) hooks.lead(key);
      continue;
    }
    if (field != kBrowseList) continue;
    if (pages.list.count() == 0) {
      // No records: the form opens at once to add the first one.
      if (!hooks.add_first || !hooks.add_first()) {
        have_records = false;
        s.entry().select_field(kBrowseStart);
      }
      continue;
    }
    if (hooks.typed && hooks.typed(key)) continue;
    const ListStep step = hooks.key ? hooks.key(key) : ListStep::kNotMine;
    if (step == ListStep::kLeave) return;
    if (step == ListStep::kNotMine) (void)pages.page_key(key);
  }
}

}  // namespace kestrel::screen
