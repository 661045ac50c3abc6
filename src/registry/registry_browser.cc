// The registry browser and the fund's breakdown.
#include "core/formats.h"
#include "program/browse.h"
#include "program/fund_writes.h"
#include "program/returns_view.h"
#include "registry/breakdown.h"
#include "registry/registry.h"
#include "screen/form.h"
#include "screen/list.h"

namespace kestrel {
namespace {

using namespace screen;

constexpr int kPage = 14;
constexpr std::size_t kFindWidth = 8;
constexpr int kFindRow = 24, kFindCol = 14;

struct TransactionEntry : ListEntry {
  char action = ' ';  // the first letter of the action: D, W, I or C
  DayNumber date = 0;
  Decimal<11, 2> amount;
  Decimal<7, 2> nav;
  Decimal<9, 3> shares;
};

// The columns of a list line: column and text.
struct Column {
  int col;
  std::string (*text)(const TransactionEntry&);
};
constexpr Column kColumns[] = {
    {4, [](const TransactionEntry& e) { return std::string(1, e.action); }},
    {10, [](const TransactionEntry& e) { return formats::kDate.format_date(e.date); }},
    {21, [](const TransactionEntry& e) { return formats::kSignedMoney.format(e.amount); }},
    {39, [](const TransactionEntry& e) { return formats::kNav.format(e.nav); }},
    {50, [](const TransactionEntry& e) { return formats::kSignedShares.format(e.shares); }},
    {66, [](const TransactionEntry& e) { return formats::kSignedMoney.format(e.amount); }},
};

std::string line_of(char c, int n) {
  return std::string(static_cast<std::size_t>(n), c);
}

const ScreenDef& browser_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 24, d.cols = 80, d.position = std::make_pair(1, 1);
    d.colour = attr(kBlue, kCyan), d.help = "REGISTER";
    static const std::string rule3 = line_of('\xCD', 80);
    static const std::string rule18 =
        line_of('\xCD', 33) + "\xB9" + line_of(' ', 13) + "\xCC" + line_of('\xCD', 32);
    static const std::string box19 =
        "\xC8" + line_of('\xCD', 6) + "\xCB" + line_of('\xCD', 6) + "\xBC";
    static const std::string rule23 = line_of('\xCD', 22) + "\xCB" + line_of('\xCD', 57);
    const std::uint8_t growth = attr(kBlack, kGreen), amounts = attr(kBlack, kLightGrey);
    const std::uint8_t values = attr(kLightCyan, kBlack);
    d.items = {
        panel(1, 1, 1, 80, attr(kWhite, kRed)),
        panel(2, 2, 1, 78, attr(kYellow, kBlue)),
        panel(3, 1, 1, 80, attr(kYellow, kBlue)),
        panel(18, 1, 4, 80, attr(kWhite, kRed)),
        panel(19, 2, 3, 31, growth),
        panel(20, 32, 2, 8, growth),
        panel(19, 49, 3, 31, amounts),
        panel(20, 43, 2, 6, amounts),
        panel(19, 49, 1, 1, attr(kWhite, kRed)),
        panel(22, 1, 3, 80, attr(kYellow, kBlue)),
        panel(22, 2, 1, 22, values),
        panel(22, 26, 1, 27, values),
        panel(22, 55, 1, 22, values),
        text(1, 15, "Enter Fund to Access:"),
        display(1, 38, "FUND", text_format(30)),
        text(2, 2,
             "Action    Date        Transaction          NAV       Shares              Value"),
        text(3, 1, rule3),
        text(18, 1, rule18),
        text(18, 37, "BREAKDOWN"),
        text(19, 34, box19),
        text(19, 12, "Growth to Date:"),
        text(19, 56, "Purchases:"),
        display(19, 67, "PURCHASES", number_format(formats::kMoney)),
        display(20, 5, "GROWTH", number_format(formats::kPercent)),
        text(20, 12, "%  ("),
        display(20, 16, "GAIN", number_format(formats::kSignedMoney)),
        text(20, 30, ")"),
        text(20, 41, "\xBA"),
        text(20, 52, "Reinvestments:"),
        display(20, 67, "REINVESTMENTS", number_format(formats::kMoney)),
        text(21, 41, "\xBA"),
        text(21, 50, "Dollars In Fund:"),
        display(21, 67, "DOLLARS", number_format(formats::kMoney)),
        text(22, 2, "Current NAV:"),
        display(22, 15, "NAV", number_format(formats::kNav)),
        text(22, 26, "Total Shares:"),
        display(22, 40, "TOTAL_SHARES", number_format(formats::kShares)),
        text(22, 55, "Cash Value:"),
        display(22, 67, "CASH", number_format(formats::kMoney)),
        text(23, 1, rule23),
        text(24, 2, "Find Date:"),
        display(kFindRow, kFindCol, "FIND", text_format(static_cast<int>(kFindWidth))),
        text(24, 23, "\xBA"),
        text(24, 26, "^U NAV    <Ins> Adds    <Enter> Edits    <Del> Deletes"),
        control(24, 22),
        control(24, 22),
        repeat(4, 3, "LINE", kPage),
        bar("LINE", 3, 77),
    };
    return d;
  }();
  return def;
}

// The figures of the breakdown as shown.
struct Shown {
  Decimal<18, 2> purchases, reinvestments, dollars, cash, gain, growth;
  Decimal<18, 3> total_shares;
};

template <int T, int D>
Binding show(const Decimal<T, D>& value, const Picture& p) {
  return {[&value, &p](int) { return p.format(value); }, nullptr};
}

}  // namespace

void REG_TABLE(Station& st) {
  ScreenService& s = st.screen;
  auto& registry = st.registry;
  Screen screen(s, browser_screen());
  s.hide_cursor();

  RegistryFigures figures;
  Shown shown;
  TypeAhead find(kFindWidth, kFindRow, kFindCol);
  s.bind("FUND", bind_text(st.selected_fund, 30));
  s.bind("PURCHASES", show(shown.purchases, formats::kMoney));
  s.bind("REINVESTMENTS", show(shown.reinvestments, formats::kMoney));
  s.bind("DOLLARS", show(shown.dollars, formats::kMoney));
  s.bind("GROWTH", show(shown.growth, formats::kPercent));
  s.bind("GAIN", show(shown.gain, formats::kSignedMoney));
  s.bind("NAV", show(st.accounts.rec.nav, formats::kNav));
  s.bind("TOTAL_SHARES", show(shown.total_shares, formats::kShares));
  s.bind("CASH", show(shown.cash, formats::kMoney));
  s.bind("FIND", bind_text(find.text, kFindWidth));

  TableCursor<data::RegistryRecord, TransactionEntry> cursor(
      registry, data::RegistryRecord::kRegistryKey,
      [](const data::RegistryRecord& r) {
        TransactionEntry e;
        e.action = r.action.view().empty() ? ' ' : r.action.view().front();
        e.date = r.date, e.amount = r.transaction, e.nav = r.nav, e.shares = r.shares;
        return e;
      },
      [](data::RegistryRecord& rec, const TransactionEntry& e) { rec.date = e.date; });
  PageBrowser<TransactionEntry> pages(
      s, cursor, kPage, {s.field_row(kBrowseList), s.field_col(kBrowseList), 77},
      [&](int line, const TransactionEntry& e) {
        for (const Column& c : kColumns)
          s.show_text(pages.area().row + line - 1, c.col, c.text(e));
      });
  pages.keep_pages_full();
  bind_list(s, "LINE", pages);
  find.watch(s, "LINE");

  // The breakdown from the registry as it stands; the fund's shares follow its total.
  const auto show_breakdown = [&] {
    const RegistrySums& sums = figures.current(registry);
    shown.total_shares = sums.total_shares;
    shown.dollars = sums.dollars_in_fund;
    shown.purchases = sums.purchases;
    shown.reinvestments = sums.reinvestments;
    st.accounts.rec.shares = Decimal<13, 3>::from(sums.total_shares);
    shown.cash = Decimal<18, 2>::product(st.accounts.rec.nav, sums.total_shares);
    shown.gain = shown.cash - shown.purchases;
    shown.growth = growth_percent(shown.cash, shown.purchases);
    s.show_fields();
  };
  // The fund keeps the registry's total shares; then the main menu again.
  const auto leave = [&] {
    (void)write_fund_shares(
        st, [&] { return Decimal<13, 3>::from(figures.current(registry).total_shares); });
    // Closed at once: another station may want to delete the fund, which needs its
    // registry to be open nowhere; the next prompt opens it again.
    (void)registry.close();
    if (st.procedures.main_menu) restart(st.procedures.main_menu);
  };
  // A request through the form; on success the figures follow the write and the page is
  // rebuilt at the transaction (after a delete: from its first entry, the bar on its row).
  const auto through_form = [&](Request request, std::optional<data::RegistryRecord> before) {
    const std::optional<std::uint64_t> valid_at = figures.valid_at();
    if (request == Request::kAdd) {
      (void)registry.clear();
      (void)registry.read(0);  // no current record
    }
    st.form_action = request;
    REG_UP(st);
    if (st.form_action != Request::kDone) return false;
    std::optional<data::RegistryRecord> written;
    if (request != Request::kDelete) written = registry.rec;
    figures.own_write(registry, valid_at, before, written);
    if (request == Request::kDelete) {
      const int line = pages.bar_line;
      pages.same_page();
      pages.bar_line = line;
    } else {
      pages.show_position = registry.current_record();
      pages.page_at_show_position();
    }
    return true;
  };

  const Request saved_request = st.form_action;
  BrowseHooks hooks;
  // Ctrl-U: the fund's NAV; Ctrl-R: the fund's returns window.
  hooks.commands = {keys::ctrl('U'), keys::ctrl('R')};
  hooks.command = [&](keys::Key key, int) {
    if (key == keys::ctrl('R')) {
      const returns::Fund fund = read_returns_fund(registry, st.accounts.rec.nav);
      show_returns_window(st, st.selected_fund, {&fund});
      pages.same_page();
      return;
    }
    if (st.procedures.nav_prompt) st.procedures.nav_prompt(st);
    pages.same_page();
    show_breakdown();
  };
  hooks.pass = [&] {
    st.form_action = saved_request;
    show_breakdown();
  };
  hooks.lead = [&](keys::Key key) {
    if (key == keys::kEsc) {
      find.clear();
      s.show_fields();
      s.hide_cursor();
    } else {
      find.restart(s);
    }
  };
  hooks.add_first = [&] {
    (void)registry.clear();
    (void)registry.read(0);  // no current record
    st.form_action = Request::kAdd;
    const std::optional<std::uint64_t> valid_at = figures.valid_at();
    REG_UP(st);
    if (st.form_action == Request::kDone)
      figures.own_write(registry, valid_at, std::nullopt, registry.rec);
    pages.first_page();
    return pages.list.count() > 0;
  };
  // Find Date: the page moves to the first transaction on or after the date typed, once
  // the typing pauses; the last transaction when none is that late.
  hooks.typed = [&](keys::Key key) {
    const TypeAhead::Step step = find.take(s, key);
    if (step == TypeAhead::Step::kSearch) {
      registry.rec.date = read_date_text(find.text, st.clock.today());
      pages.page_at_key();
    }
    return step != TypeAhead::Step::kOther;
  };
  hooks.key = [&](keys::Key key) {
    if (key == keys::kIns) {
      through_form(Request::kAdd, std::nullopt);
    } else if (key == keys::kEnter || key == keys::kCtrlEnter || key == keys::kDel) {
      const bool deleting = key == keys::kDel;
      if (!pages.read_under_bar()) {
        // Gone meanwhile: a change rebuilds the page from the date in the buffer.
        if (!deleting) {
          pages.show_position = 0;
          pages.page_at_show_position();
        }
        return ListStep::kDone;
      }
      through_form(deleting ? Request::kDelete : Request::kChange, registry.rec);
    } else {
      return ListStep::kNotMine;
    }
    return ListStep::kDone;
  };

  pages.first_page();
  run_browse(s, pages, hooks);
  pages.list.clear();
  st.form_action = saved_request;
  leave();
}

}  // namespace kestrel
