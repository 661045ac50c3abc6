// The fund list.
#include "core/formats.h"
#include "funds/funds.h"
#include "program/browse.h"

namespace kestrel {
namespace {

using namespace screen;

constexpr int kPage = 11;

struct FundEntry {
  data::RecordNumber position = 0;
  std::string name;
  Decimal<7, 2> nav;
  std::string marker;
  Decimal<13, 3> shares;
  std::string value;  // in the money format
};

// The columns of a list line: column (window-relative) and text.
struct Column {
  int col;
  std::function<std::string(const FundEntry&)> text;
};

const std::vector<Column>& columns() {
  static const std::vector<Column> c = {
      {3, [](const FundEntry& e) { return clip_pad(e.name, 30); }},
      {35, [](const FundEntry& e) { return formats::kNav.format(e.nav); }},
      {44, [](const FundEntry& e) { return clip_pad(e.marker, 1); }},
      {47, [](const FundEntry& e) { return formats::kShares.format(e.shares); }},
      {62, [](const FundEntry& e) { return e.value; }},
  };
  return c;
}

const ScreenDef& list_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 22, d.cols = 78, d.colour = attr(kBlack, kGreen), d.help = "ACCOUNT";
    static const std::string top = frame_line('\xC9', '\xCD', '\xBB', 74);
    static const std::string side = frame_line('\xBA', ' ', '\xBA', 74);
    static const std::string dbl = frame_line('\xCC', '\xCD', '\xB9', 74);
    static const std::string sgl = frame_line('\xC7', '\xC4', '\xB6', 74);
    static const std::string bottom = frame_line('\xC8', '\xCD', '\xBC', 74);
    d.items = {
        see_through(1, 77, 1, 2),
        panel(2, 77, 21, 2, attr(kWhite, kBlack)),
        see_through(22, 1, 1, 2),
        panel(22, 3, 1, 74, attr(kWhite, kBlack)),
        panel(6, 2, 11, 74, attr(kLightGreen, kBlack)),
        text(1, 1, top),
        text(2, 1, side),
        text(4, 1, side),
        text(18, 1, side),
        text(20, 1, side),
        text(3, 1, dbl),
        text(19, 1, dbl),
        text(5, 1, sgl),
        text(17, 1, sgl),
        text(21, 1, bottom),
        text(2, 25, "Available Mutual Fund Accounts"),
        text(4, 5, "Name"),
        text(4, 41, "NAV"),
        text(4, 54, "Shares"),
        text(4, 70, "Value"),
        text(18, 16, "Search for Fund:"),
        display(18, 34, "SEARCH", text_format(30)),
        text(20, 16, "<Ins> Adds  <Del> Deletes  <Ctrl-U> Updates NAV"),
        control(18, 64),
        control(18, 64),
        repeat(6, 2, "LINE", kPage),
        bar(22, 2, 74),
    };
    // The frame's sides beside the list lines, over the list panel's edges.
    for (int r = 6; r <= 16; ++r) {
      d.items.insert(d.items.begin() + 5, text(r, 1, "\xBA"));
      d.items.insert(d.items.begin() + 5, text(r, 76, "\xBA"));
    }
    // The bar refers to the repeat group by its index in the items.
    for (std::size_t i = 0; i < d.items.size(); ++i) {
      if (d.items[i].kind == ItemKind::kRepeat) d.items.back().group = static_cast<int>(i);
    }
    return d;
  }();
  return def;
}

}  // namespace

void ACCOUNT_T(Station& st) {
  ScreenService& s = st.screen;
  auto& accounts = st.accounts;
  const int saved_request = st.form_action;
  Screen screen(s, list_screen());
  s.hide_cursor();
  int bar_line = 1;
  std::string search;
  s.bind_index("LINE", bar_line);
  s.bind("SEARCH", bind_text(search, 30));
  const int list_top = s.field_row(3), list_left = s.field_col(3);
  const int left = s.top_window()->left();

  PageBrowser<data::AccountRecord, FundEntry> pages(
      accounts, data::AccountRecord::kAccountKey, kPage,
      {[](const data::AccountRecord& r, data::RecordNumber n) {
         FundEntry e{
             n, std::string(r.name.view()), r.nav, std::string(r.up_or_down.view()), r.shares, ""};
         e.value = formats::kMoney.format(r.nav.to_double() * r.shares.to_double());
         return e;
       },
       [](data::AccountRecord& rec, const FundEntry& e) { rec.name = e.name; },
       [&](int line, const FundEntry& e) {
         for (const Column& c : columns())
           s.show_text(list_top + line - 1, left + c.col - 1, c.text(e));
       },
       [&] { s.blank_area(list_top, list_left, kPage, 74); }});
  // The bar line lives in the browser; the screen's index variable follows it.
  const auto sync_in = [&] { pages.bar_line = bar_line; };
  const auto sync_out = [&] { bar_line = pages.bar_line; };

  bool have_records = true;
  std::size_t search_length = 0;
  pages.first_page();
  sync_out();
  for (;;) {
    st.form_action = saved_request;
    s.clear_armed_keys();
    s.arm_key(keys::kCtrlEsc);
    s.arm_key(keys::kCtrlEnter);
    s.arm_key(keys::ctrl('U'));
    s.run_fields();
    sync_in();
    const keys::Key key = s.last_key();
    const int field = s.last_field();
    if (key == keys::ctrl('U')) {
      if (field == 3 && pages.read_under_bar()) UP_NAV(st);
      pages.same_page();
      sync_out();
      continue;
    }
    const BrowseStep step = browse_step(st, have_records);
    if (step == BrowseStep::kLeave) break;
    if (step == BrowseStep::kField2) {
      search_length = 0;
      if (key == keys::kEsc) {
        search.clear();
        s.show_fields();
        s.hide_cursor();
      } else {
        s.set_cursor(s.field_row(3) + kPage + 1, left + 33);
      }
    }
    if (step != BrowseStep::kList) continue;
    if (pages.list.count() == 0) {
      // No records: the form opens at once to add the first one.
      if (!add_first(st, accounts, pages, ACCOUNT_UP)) have_records = false;
      bar_line = pages.bar_line;
      continue;
    }
    // The search by the beginning of a name.
    if (keys::is_character(key) && key <= 254) {
      if (search_length < 30) {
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
    s.set_cursor(s.field_row(3) + kPage + 1, left + 33 + static_cast<int>(search_length));
    const auto waiting = s.key_waiting();
    const bool typing_on = waiting && ((keys::is_character(*waiting) && *waiting <= 254) ||
                                       *waiting == keys::kBackspace);
    if ((keys::is_character(key) || key == keys::kBackspace) && typing_on) continue;
    if (search_length > 0) {
      accounts.rec.name = trim_right(search);
      accounts.position(data::AccountRecord::kAccountKey);
      accounts.next();
      if (accounts.error() != data::kOk) {
        accounts.set_order(data::AccountRecord::kAccountKey);
        accounts.previous();
      }
      pages.show_position = accounts.current_record();
      accounts.skip(-1);
      pages.list.clear();
      pages.next_page();
      sync_out();
      continue;
    }
    switch (key) {
      case keys::kIns:
        add_through(st, accounts, pages, ACCOUNT_UP);
        break;
      case keys::kDel:
        delete_through(st, pages, ACCOUNT_UP);
        break;
      default:
        pages.page_key(key, [&](int n) { s.scroll_area(list_top, list_left, kPage, 74, n); });
        break;
    }
    sync_out();
  }
  pages.list.clear();
  st.form_action = saved_request;
}

}  // namespace kestrel
