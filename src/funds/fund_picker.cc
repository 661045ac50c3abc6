// The fund picker.
#include "funds/funds.h"
#include "program/browse.h"
#include "program/open_file.h"
#include "screen/browse_loop.h"

namespace kestrel {
namespace {

using namespace screen;

constexpr int kPage = 9;

struct PickEntry : ListEntry {
  std::string shown;  // the name centred in 31 characters
  std::string name;
};

const ScreenDef& picker_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 14, d.cols = 39, d.colour = attr(kBlack, kGreen);
    d.items = {shadow(attr(kWhite, kBlack)),
               panel(4, 2, kPage, 35, attr(kLightGreen, kBlack)),
               frame(1, 1, 13, 37, Line::kDouble, Line::kDouble, {{3, Line::kDouble}}),
               text(2, 10, "Select Mutual Funds"),
               control(2, 29),
               control(2, 29),
               repeat(4, 3, "LINE", kPage),
               bar("LINE", 3, 33)};
    return d;
  }();
  return def;
}

}  // namespace

void FUND_TAB(Station& st) {
  ScreenService& s = st.screen;
  auto& accounts = st.accounts;
  const Request saved_request = st.form_action;
  const bool select_mode = saved_request == Request::kSelect;
  // In select mode the caller's fund (or the next name) is where the list opens.
  data::RecordNumber start = accounts.current_record();
  if (select_mode && start == 0 && accounts.is_open()) {
    (void)accounts.position(data::Start::at_value(data::AccountRecord::kAccountKey));
    if (accounts.next().ok()) start = accounts.current_record();
  }
  Screen screen(s, picker_screen());
  if (select_mode) s.help().set_topic(st.picker_help);
  s.hide_cursor();
  if (const data::Status opened = reopen(accounts); !opened.ok()) {
    show_unavailable(st, s.top_window()->field_row(kBrowseList),
                     s.top_window()->field_col(kBrowseList), 33, opened.text());
    return;
  }
  const int left = s.top_window()->left();
  TableCursor<data::AccountRecord, PickEntry> cursor(
      accounts, data::AccountRecord::kAccountKey,
      [](const data::AccountRecord& r) {
        PickEntry e;
        e.shown = centre(r.name.view(), 31), e.name = r.name.view();
        return e;
      },
      [](data::AccountRecord& rec, const PickEntry& e) { rec.name = e.name; });
  PageBrowser<PickEntry> pages(
      s, cursor, kPage,
      {s.top_window()->field_row(kBrowseList), s.top_window()->field_col(kBrowseList), 33},
      [&](int line, const PickEntry& e) {
        s.show_text(pages.area().row + line - 1, left + 3, e.shown);
      });
  bind_list(s, "LINE", pages);
  if (select_mode) {
    // At the caller's fund, or the first that follows its name, or the last page.
    // A fund gone meanwhile leaves the page at the next one.
    if (start != 0) (void)accounts.read(start);
    pages.show_position = start;
    pages.page_at_show_position();
  } else {
    pages.first_page();
  }
  bool chosen = false;
  BrowseHooks hooks;
  const auto manage = form_keys(st, accounts, pages, ACCOUNT_UP, {.adds = true, .changes = true});
  hooks.key = [&](keys::Key key) {
    if (!select_mode || key != keys::kEnter) return manage(key);
    // Chosen: the fund is in the record buffer.
    if (!pages.read_under_bar()) {
      pages.same_page();  // gone meanwhile: the page as the file holds it now
      return ListStep::kDone;
    }
    chosen = true;
    return ListStep::kLeave;
  };
  browse(st, accounts, pages, ACCOUNT_UP, hooks);
  if (chosen) st.form_action = Request::kDone;
}

}  // namespace kestrel
