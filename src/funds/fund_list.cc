// The fund list.
#include "core/formats.h"
#include "domain/fund_value.h"
#include "funds/funds.h"
#include "program/browse.h"
#include "program/open_file.h"
#include "screen/browse_loop.h"
#include "screen/list_search.h"

namespace kestrel {
namespace {

using namespace screen;

// Lists the funds in pages with their NAV, shares and value, and leads from there to the fund
// form, the NAV update and the returns list. ACCOUNT_T opens the window and the account file, then
// connects a record cursor, a page browser and a type-ahead search through one set of hooks, which
// browse runs at the end. The account record buffer is shared by the search, the list and the
// procedures started from it.
constexpr int kPage = 11;
constexpr std::size_t kSearchWidth = 30;

struct FundEntry : ListEntry {
  std::string name;
  Decimal<7, 2> nav;
  std::string marker;
  Decimal<13, 3> shares;
  Decimal<18, 2> value;  // NAV times shares, exact to the cent
};

// The columns of a list line: column (window-relative) and text.
struct Column {
  int col;
  std::function<std::string(const FundEntry&)> text;
};

// The columns are window-relative and are turned into screen columns when a line is painted: with
// the window's left edge at 2, column 35 is shown at 2 + 35 - 1 = 36.
const std::vector<Column>& columns() {
  static const std::vector<Column> c = {
      {3, [](const FundEntry& e) { return clip_pad(e.name, 30); }},
      {35, [](const FundEntry& e) { return formats::kNav.format(e.nav); }},
      {44, [](const FundEntry& e) { return clip_pad(e.marker, 1); }},
      {47, [](const FundEntry& e) { return formats::kShares.format(e.shares); }},
      {62, [](const FundEntry& e) { return formats::kMoney.format(e.value); }},
  };
  return c;
}

// Built once and then shared by later calls. The repeated line, the panel and the browser all take
// their height from kPage, while the rules and the search row are fixed numbers that have to be
// moved by hand if it changes.
const ScreenDef& list_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 22, d.cols = 78, d.colour = attr(kBlack, kGreen), d.help = "ACCOUNT";
    d.items = {
        shadow(attr(kWhite, kBlack)),
        panel(6, 2, kPage, 74, attr(kLightGreen, kBlack)),
        frame(1, 1, 21, 76, Line::kDouble, Line::kDouble,
              {{3, Line::kDouble}, {19, Line::kDouble}, {5, Line::kSingle}, {17, Line::kSingle}}),
        text(2, 25, "Available Mutual Fund Accounts"),
        text(4, 5, "Name"),
        text(4, 41, "NAV"),
        text(4, 54, "Shares"),
        text(4, 70, "Value"),
        text(18, 16, "Search for Fund:"),
        display(18, 34, "SEARCH", text_format(kSearchWidth)),
        text(20, 16, "<Ins> Adds  <Del> Deletes  <Ctrl-U> Updates NAV"),
        control(18, 64),
        control(18, 64),
        repeat(6, 2, "LINE", kPage),
        bar("LINE", 2, 74),
    };
    return d;
  }();
  return def;
}

}  // namespace

void ACCOUNT_T(Station& st) {
  ScreenService& s = st.screen;
  auto& accounts = st.accounts;
  // Kept for the early return alone, where the caller gets its own request back after the
  // unavailable notice.
  const Request saved_request = st.form_action;
  Screen screen(s, list_screen());
  s.hide_cursor();
  // Comes after the window is opened because the notice is placed at the list's position within
  // it.
  if (const data::Status opened = reopen(accounts); !opened.ok()) {
    show_unavailable(st, s.top_window()->field_row(kBrowseList),
                     s.top_window()->field_col(kBrowseList), 74, opened.text());
    st.form_action = saved_request;
    return;
  }
  const int left = s.top_window()->left();
  // Places the cursor at the start of the SEARCH field: 6 + 11 + 1 gives window row 18, and left +
  // 33 is window column 34.
  TypeAhead search(kSearchWidth, s.top_window()->field_row(kBrowseList) + kPage + 1, left + 33);
  s.bind("SEARCH", bind_text(search.text, kSearchWidth));

  TableCursor<data::AccountRecord, FundEntry> cursor(
      accounts, data::AccountRecord::kAccountKey,
      [](const data::AccountRecord& r) {
        FundEntry e;
        e.name = r.name.view(), e.nav = r.nav, e.marker = r.up_or_down.view(), e.shares = r.shares;
        // The value is computed for each entry and not stored: a NAV of 12.34 and 100.500 shares
        // give 1240.17.
        e.value = domain::fund_value(r.nav, r.shares);
        return e;
      },
      [](data::AccountRecord& rec, const FundEntry& e) { rec.name = e.name; });
  PageBrowser<FundEntry> pages(
      s, cursor, kPage,
      {s.top_window()->field_row(kBrowseList), s.top_window()->field_col(kBrowseList), 74},
      [&](int line, const FundEntry& e) {
        for (const Column& c : columns())
          s.show_text(pages.area().row + line - 1, left + c.col - 1, c.text(e));
      });
  bind_list(s, "LINE", pages);

  BrowseHooks hooks;
  // Ctrl-U: the NAV of the fund under the bar; Ctrl-R: the returns of every fund.
  hooks.commands = {keys::ctrl('U'), keys::ctrl('R')};
  hooks.command = [&](keys::Key key, int field) {
    // Needs no fund under the bar, unlike Ctrl-U, which does nothing when the bar is elsewhere or
    // its record cannot be read.
    if (key == keys::ctrl('R')) {
      RETURNS_LIST(st);
    } else if (field == kBrowseList && pages.read_under_bar()) {
      UP_NAV(st);
    }
    // Both commands can leave other data in the file or the buffer, so the page is rebuilt in
    // place.
    pages.same_page();
  };
  // The search by the beginning of a name: the page moves once the typing pauses.
  search_list(s, search, "LINE", pages, hooks,
              [&](const std::string& text) { accounts.rec.name = trim_right(text); });
  hooks.key = form_keys(st, accounts, pages, ACCOUNT_UP, {.adds = true, .changes = false});
  // The first page is loaded before browse starts taking keys, with the hooks already complete.
  pages.first_page();
  browse(st, accounts, pages, ACCOUNT_UP, hooks);
}

}  // namespace kestrel
