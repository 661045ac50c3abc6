// The registry browser and the fund's breakdown.
#include "core/formats.h"
#include "domain/breakdown.h"
#include "domain/fund_update.h"
#include "domain/fund_value.h"
#include "program/browse.h"
#include "program/returns_view.h"
#include "registry/registry.h"
#include "screen/browse_loop.h"
#include "screen/form.h"
#include "screen/list_search.h"

namespace kestrel {
namespace {

using namespace screen;
using domain::growth_percent;
using domain::RegistryFigures;
using domain::RegistrySums;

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

// The breakdown under the list: the registry's figures, shown in the screen's fields. The
// bindings refer to the members: it stays where it was made.
class Breakdown {
 public:
  explicit Breakdown(Station& st) : st_(st) {
    ScreenService& s = st.screen;
    s.bind("PURCHASES", show(shown_.purchases, formats::kMoney));
    s.bind("REINVESTMENTS", show(shown_.reinvestments, formats::kMoney));
    s.bind("DOLLARS", show(shown_.dollars, formats::kMoney));
    s.bind("GROWTH", show(shown_.growth, formats::kPercent));
    s.bind("GAIN", show(shown_.gain, formats::kSignedMoney));
    s.bind("NAV", show(st.accounts.rec.nav, formats::kNav));
    s.bind("TOTAL_SHARES", show(shown_.total_shares, formats::kShares));
    s.bind("CASH", show(shown_.cash, formats::kMoney));
  }
  Breakdown(const Breakdown&) = delete;
  Breakdown& operator=(const Breakdown&) = delete;

  // The breakdown from the registry as it stands; the fund's shares follow its total.
  void show_current() {
    const RegistrySums& sums = figures_.current(st_.registry);
    shown_.total_shares = sums.total_shares;
    shown_.dollars = sums.dollars_in_fund;
    shown_.purchases = sums.purchases;
    shown_.reinvestments = sums.reinvestments;
    st_.accounts.rec.shares = Decimal<13, 3>::from(sums.total_shares);
    shown_.cash = domain::fund_value(st_.accounts.rec.nav, sums.total_shares);
    shown_.gain = shown_.cash - shown_.purchases;
    shown_.growth = growth_percent(shown_.cash, shown_.purchases);
    st_.screen.show_fields();
  }

  // This station's form wrote a transaction: the figures follow it. They were made at the
  // pass of field entry before the form opened, and nothing makes them anew until the
  // next pass: their counter is still the one from before the form.
  void follow(const std::optional<data::RegistryRecord>& before,
              const std::optional<data::RegistryRecord>& after) {
    figures_.own_write(st_.registry, figures_.valid_at(), before, after);
  }

  // The fund keeps the registry's total shares.
  void store_total_shares() {
    (void)domain::write_fund_shares(
        st_.accounts, st_.files, domain::current_fund(st_.accounts),
        [&] { return Decimal<13, 3>::from(figures_.current(st_.registry).total_shares); });
  }

 private:
  // The figures as shown.
  struct Shown {
    Decimal<18, 2> purchases, reinvestments, dollars, cash, gain, growth;
    Decimal<18, 3> total_shares;
  };

  template <int T, int D>
  static Binding show(const Decimal<T, D>& value, const Picture& p) {
    return {[&value, &p](int) { return p.format(value); }, nullptr};
  }

  Station& st_;
  RegistryFigures figures_;
  Shown shown_;
};

TransactionEntry transaction_entry(const data::RegistryRecord& r) {
  TransactionEntry e;
  e.action = r.action.view().empty() ? ' ' : r.action.view().front();
  e.date = r.date, e.amount = r.transaction, e.nav = r.nav, e.shares = r.shares;
  return e;
}

}  // namespace

void REG_TABLE(Station& st) {
  ScreenService& s = st.screen;
  auto& registry = st.registry;
  Screen screen(s, browser_screen());
  s.hide_cursor();

  Breakdown breakdown(st);
  TypeAhead find(kFindWidth, kFindRow, kFindCol);
  s.bind("FUND", bind_text(st.selected_fund, 30));
  s.bind("FIND", bind_text(find.text, kFindWidth));

  TableCursor<data::RegistryRecord, TransactionEntry> cursor(
      registry, data::RegistryRecord::kRegistryKey, transaction_entry,
      [](data::RegistryRecord& rec, const TransactionEntry& e) { rec.date = e.date; });
  PageBrowser<TransactionEntry> pages(
      s, cursor, kPage,
      {s.top_window()->field_row(kBrowseList), s.top_window()->field_col(kBrowseList), 77},
      [&](int line, const TransactionEntry& e) {
        for (const Column& c : kColumns)
          s.show_text(pages.area().row + line - 1, c.col, c.text(e));
      });
  pages.keep_pages_full();
  bind_list(s, "LINE", pages);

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
    breakdown.show_current();
  };
  hooks.pass = [&] { breakdown.show_current(); };
  // Find Date: the page moves to the first transaction on or after the date typed, once
  // the typing pauses; the last transaction when none is that late.
  search_list(s, find, "LINE", pages, hooks, [&](const std::string& text) {
    registry.rec.date = read_date_text(text, st.clock.today());
  });
  // Ins, Enter and Del through the transaction form; the figures follow each write.
  const ListForm<data::RegistryRecord, TransactionEntry> form(
      st, registry, pages, REG_UP,
      [&](RequestCode, const std::optional<data::RegistryRecord>& before,
          const std::optional<data::RegistryRecord>& after) { breakdown.follow(before, after); });
  hooks.key = form.list_keys({.adds = true, .changes = true});

  pages.first_page();
  form.browse(hooks);
  breakdown.store_total_shares();
  // Closed at once: another station may want to delete the fund, which needs its registry
  // to be open nowhere; the next prompt opens it again.
  (void)registry.close();
  if (st.procedures.main_menu) restart(st.procedures.main_menu);
}

}  // namespace kestrel
