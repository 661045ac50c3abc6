// The fund picker.
#include "funds/funds.h"
#include "program/browse.h"

namespace kestrel {
namespace {

using namespace screen;

// Rows 4 to 12 of the picker hold the list. The panel height and the border loop below spell out
// the same nine rows, so they must change together with this.
constexpr int kPage = 9;

// A listed fund, copied out of its record. The plain name is kept beside the centred one because
// the browser's second callback puts it back into the record buffer.
struct PickEntry {
  data::RecordNumber position = 0;
  std::string shown;  // the name centred in 31 characters
  std::string name;
};

const ScreenDef& picker_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 14, d.cols = 39, d.colour = attr(kBlack, kGreen);
    static const std::string top = frame_line('\xC9', '\xCD', '\xBB', 35);
    static const std::string side = frame_line('\xBA', ' ', '\xBA', 35);
    static const std::string dbl = frame_line('\xCC', '\xCD', '\xB9', 35);
    static const std::string bottom = frame_line('\xC8', '\xCD', '\xBC', 35);
    d.items = {see_through(1, 38, 1, 2),
               panel(2, 38, 13, 2, attr(kWhite, kBlack)),
               see_through(14, 1, 1, 2),
               panel(14, 3, 1, 37, attr(kWhite, kBlack)),
               panel(4, 2, 9, 35, attr(kLightGreen, kBlack)),
               text(1, 1, top),
               text(2, 1, side),
               text(3, 1, dbl),
               text(13, 1, bottom)};
    for (int r = 4; r <= 12; ++r) {
      d.items.push_back(text(r, 1, "\xBA"));
      d.items.push_back(text(r, 37, "\xBA"));
    }
    d.items.push_back(text(2, 10, "Select Mutual Funds"));
    d.items.push_back(control(2, 29));
    d.items.push_back(control(2, 29));
    d.items.push_back(repeat(4, 3, "LINE", kPage));
    // The argument is worked out before the push, so size() - 1 is the index of the LINE repeat
    // just added: 31 items by then give 30. An item pushed between the two would tie the bar to
    // the wrong one.
    d.items.push_back(bar(static_cast<int>(d.items.size()) - 1, 3, 33));
    return d;
  }();
  return def;
}

}  // namespace

void FUND_TAB(Station& st) {
  ScreenService& s = st.screen;
  auto& accounts = st.accounts;
  // The fund form is asked and answers through form_action too, so the caller's request is kept
  // here and put back before each pass.
  const int saved_request = st.form_action;
  const bool select_mode = saved_request == 4;
  // In select mode the caller's fund (or the next name) is where the list opens.
  data::RecordNumber start = accounts.current_record();
  if (select_mode && start == 0) {
    accounts.position(data::AccountRecord::kAccountKey);
    // When no record follows, start stays 0.
    accounts.next();
    if (accounts.error() == data::kOk) start = accounts.current_record();
  }
  Screen screen(s, picker_screen());
  s.hide_cursor();
  int bar_line = 1;
  // The fields move this local, while the browser keeps its own bar_line. The two are copied
  // across after run_fields and again after each action.
  s.bind_index("LINE", bar_line);
  // Field 3 is the LINE repeat, behind the two controls; a control added before it would shift
  // this number.
  const int list_top = s.field_row(3), list_left = s.field_col(3);
  const int left = s.top_window()->left();
  PageBrowser<data::AccountRecord, PickEntry> pages(
      accounts, data::AccountRecord::kAccountKey, kPage,
      {[](const data::AccountRecord& r, data::RecordNumber n) {
         return PickEntry{n, centre(r.name.view(), 31), std::string(r.name.view())};
       },
       [](data::AccountRecord& rec, const PickEntry& e) { rec.name = e.name; },
       [&](int line, const PickEntry& e) { s.show_text(list_top + line - 1, left + 3, e.shown); },
       [&] { s.blank_area(list_top, list_left, kPage, 33); }});
  bool have_records = true;
  if (select_mode) {
    // At the caller's fund, or the first that follows its name, or the last page.
    if (start != 0) accounts.read(start);
    pages.show_position = start;
    pages.page_at_show_position();
  } else {
    pages.first_page();
  }
  bar_line = pages.bar_line;
  // Leaving without a choice hands the request back unchanged, which is how the caller sees that
  // no fund was picked.
  const auto leave = [&] {
    pages.list.clear();
    st.form_action = saved_request;
  };
  for (;;) {
    st.form_action = saved_request;
    s.clear_armed_keys();
    s.arm_key(keys::kCtrlEsc);
    s.arm_key(keys::kCtrlEnter);
    s.run_fields();
    pages.bar_line = bar_line;
    const keys::Key key = s.last_key();
    const BrowseStep step = browse_step(st, have_records);
    if (step == BrowseStep::kLeave) return leave();
    if (step != BrowseStep::kList) continue;
    if (pages.list.count() == 0) {
      // No records: the form opens at once to add the first one.
      if (!add_first(st, accounts, pages, ACCOUNT_UP)) have_records = false;
      bar_line = pages.bar_line;
      continue;
    }
    switch (key) {
      case keys::kIns:
        add_through(st, accounts, pages, ACCOUNT_UP);
        break;
      case keys::kEnter:
      // Enter picks only in select mode; Ctrl-Enter opens the form in either mode.
      case keys::kCtrlEnter: {
        const bool read = pages.read_under_bar();
        if (select_mode && key == keys::kEnter) {
          if (read) {
            // Returns directly and not through leave(), which would overwrite the 0 that reports
            // the pick.
            st.form_action = 0;
            pages.list.clear();
            return;  // chosen: the fund is in the record buffer
          }
          break;
        }
        if (!read) break;
        st.form_action = 2;
        ACCOUNT_UP(st);
        // Anything but 0 means the form changed nothing, so the page stays as it is.
        if (st.form_action != 0) break;
        // A changed name can move the fund in key order, so the page is built again around its
        // record.
        pages.show_position = accounts.current_record();
        pages.page_at_show_position();
        break;
      }
      case keys::kDel:
        delete_through(st, pages, ACCOUNT_UP);
        break;
      default:
        pages.page_key(key, [&](int n) { s.scroll_area(list_top, list_left, kPage, 33, n); });
        break;
    }
    bar_line = pages.bar_line;
  }
}

}  // namespace kestrel
