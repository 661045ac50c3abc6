// The fund list.
#include "core/formats.h"
#include "funds/funds.h"
#include "program/browse.h"
#include "program/open_file.h"
#include "screen/list.h"

namespace kestrel {
namespace {

using namespace screen;

// Shows the funds a page at a time, with a bar, a search by the beginning of a name and keys that
// start other procedures on the fund under the bar. ACCOUNT_T opens the window, then the account
// file, and joins a cursor that turns records into list entries to a page browser that paints
// them. The hooks work on its local variables and are set before browse takes control. Search,
// list and forms share the station's one account record buffer, so its contents change as they
// run.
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

// Built once, on the first call. Columns and widths must stay in step: the name fills columns 3 to
// 32, which leaves two blanks before the NAV at 35.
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

// kPage sizes both the panel and the repeated line: 11 lines from row 6 end at row 16, just inside
// the rules at rows 5 and 17. Another page size means moving the lower rule and the search line as
// well.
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
  // Put back only when the file cannot be opened; after browsing, form_action stays as it was
  // left.
  const int saved_request = st.form_action;
  Screen screen(s, list_screen());
  s.hide_cursor();
  if (!reopen(accounts)) {
    show_unavailable(st, s.field_row(kBrowseList), s.field_col(kBrowseList), 74,
                     accounts.error_text());
    st.form_action = saved_request;
    return;
  }
  std::string search;
  s.bind("SEARCH", bind_text(search, kSearchWidth));
  const int left = s.top_window()->left();
  // Must match the SEARCH field of the screen definition: in window terms, list row 6 + 11 + 1 is
  // row 18, and left + 33 is column 34.
  const int search_row = s.field_row(kBrowseList) + kPage + 1, search_col = left + 33;

  TableCursor<data::AccountRecord, FundEntry> cursor(
      accounts, data::AccountRecord::kAccountKey,
      [](const data::AccountRecord& r) {
        FundEntry e;
        e.name = r.name.view(), e.nav = r.nav, e.marker = r.up_or_down.view(), e.shares = r.shares;
        e.value = Decimal<18, 2>::product(r.nav, r.shares);
        return e;
      },
      [](data::AccountRecord& rec, const FundEntry& e) { rec.name = e.name; });
  PageBrowser<FundEntry> pages(
      s, cursor, kPage, {s.field_row(kBrowseList), s.field_col(kBrowseList), 74},
      [&](int line, const FundEntry& e) {
        for (const Column& c : columns())
          s.show_text(pages.area().row + line - 1, left + c.col - 1, c.text(e));
      });
  bind_list(s, "LINE", pages);

  std::size_t search_length = 0;
  const auto typing = [](keys::Key k) {
    return (keys::is_character(k) && k <= 254) || k == keys::kBackspace;
  };
  BrowseHooks hooks;
  hooks.commands = {keys::ctrl('U')};
  // UP_NAV runs only if the bar is on the list and its record could be read into the buffer; the
  // page is refreshed either way.
  hooks.command = [&](keys::Key, int field) {
    if (field == kBrowseList && pages.read_under_bar()) UP_NAV(st);
    pages.same_page();
  };
  hooks.lead = [&](keys::Key key) {
    // The length goes to zero but the text stays on show until Esc or the next typed key, which
    // starts a new search.
    search_length = 0;
    if (key == keys::kEsc) {
      search.clear();
      s.show_fields();
      s.hide_cursor();
    } else {
      s.set_cursor(search_row, search_col);
    }
  };
  // The search by the beginning of a name: the page moves once the typing pauses.
  hooks.typed = [&](keys::Key key) {
    if (keys::is_character(key) && key <= 254) {
      if (search_length < kSearchWidth) {
        // Cutting to the current length drops what an earlier search left: with FUND on show and
        // length 0, typing A gives A.
        search = search.substr(0, search_length) + static_cast<char>(key);
        ++search_length;
      }
    } else if (key == keys::kBackspace) {
      if (search_length > 0) search = search.substr(0, --search_length);
    } else {
      search_length = 0;
      search.clear();
    }
    s.show_fields();
    s.set_cursor(search_row, search_col + static_cast<int>(search_length));
    const auto waiting = s.key_waiting();
    // When G and R are typed quickly, the pass for G ends here because R is already waiting, and
    // the page moves once, for GR.
    if (typing(key) && waiting && typing(*waiting)) return true;
    // Length 0 means that the text was erased or another key ended the search; the page stays
    // where it is.
    if (search_length == 0) return false;
    accounts.rec.name = trim_right(search);
    accounts.position(data::AccountRecord::kAccountKey);
    accounts.next();
    // No name at or after the text: the last fund in key order is taken instead.
    if (accounts.error() != data::kOk) {
      accounts.set_order(data::AccountRecord::kAccountKey);
      accounts.previous();
    }
    // The page from the fund found (the buffer holds it), the bar on it.
    pages.show_position = accounts.current_record();
    pages.page_at_show_position();
    return true;
  };
  hooks.key = form_keys(st, accounts, pages, ACCOUNT_UP, {.adds = true, .changes = false});
  pages.first_page();
  browse(st, accounts, pages, ACCOUNT_UP, hooks);
}

}  // namespace kestrel
