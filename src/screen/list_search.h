#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "screen/browse_loop.h"
#include "screen/page_browser.h"
#include "screen/screen_service.h"
#include "screen/type_ahead.h"

// The search field of a browse list: text typed on the list moves the page once the
// typing pauses.
namespace kestrel::screen {

// Puts the typed text into the file's buffer as the key value searched for.
using SearchKey = std::function<void(const std::string& text)>;

// Makes `search` the search of the list on bar group `bar_group`: leaving field 2 with Esc
// clears the text and hides the cursor, going on to the list starts typing afresh, and a
// pause in the typing moves the page to the first entry at or after the key value
// `to_key` puts in the file's buffer (the last entry when none is that late).
template <typename Entry>
void search_list(ScreenService& s, TypeAhead& search, std::string_view bar_group,
                 PageBrowser<Entry>& pages, BrowseHooks& hooks, SearchKey to_key) {
  search.watch(s, bar_group);
  hooks.lead = [&s, &search](keys::Key key) {
    if (key == keys::kEsc) {
      search.clear();
      s.show_fields();
      s.hide_cursor();
    } else {
      search.restart(s);
    }
  };
  hooks.typed = [&s, &search, &pages, to_key = std::move(to_key)](keys::Key key) {
    const TypeAhead::Step step = search.take(s, key);
    if (step == TypeAhead::Step::kSearch) {
      to_key(search.text);
      pages.page_at_key();
    }
    return step != TypeAhead::Step::kOther;
  };
}

}  // namespace kestrel::screen
