// The returns of every fund: a line per fund and the total, over all their history.
#include <algorithm>

#include "core/formats.h"
#include "funds/funds.h"
#include "program/returns_view.h"
#include "screen/form.h"

namespace kestrel {
namespace {

using namespace screen;

constexpr int kPage = 14;
// The list takes rows 4 to 17, the frame's single rule is row 18 and the total stands below it in
// row 19. A change of kPage has to move the rule and the total too.
constexpr int kFirstLine = 4, kTotalRow = 19, kWidth = 74;

// What one line shows, worked out once before the screen opens. The total and the returns window
// point at the fund member, so the vector holding these must not change while they are in use.
struct FundReturns {
  std::string name;
  returns::Fund fund;
  returns::Figures figures;
  std::string unread;  // why the registry could not be read; empty when it was
};

const ScreenDef& list_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 21, d.cols = 78, d.position = std::make_pair(2, 2);
    d.colour = attr(kBlack, kGreen), d.help = "RETURNS";
    d.items = {
        panel(kFirstLine, 2, kPage, 76, attr(kLightGreen, kBlack)),
        frame(1, 1, 21, 78, Line::kDouble, Line::kDouble,
              {{3, Line::kDouble}, {18, Line::kSingle}}),
        text(1, 22, " Returns of the Funds, All Their History "),
        text(2, 3, "Name"),
        text(2, 36, "Value"),
        text(2, 52, "Gain"),
        text(2, 58, "Money-wtd"),
        text(2, 69, "Time-wtd"),
        text(20, 16, "<Enter> Chart of the Fund    <Esc> Closes    Rates a Year"),
    };
    return d;
  }();
  return def;
}

// A rate in 9 columns: "-9,999.99", or "none" where there is none.
std::string rate9(const returns::Rate& r) {
  // Five blanks and the word make 9 characters, as wide as the picture, so the columns stay in
  // line.
  if (!r.percent) return "     none";
  return Picture{"-9,999.99", Picture::Zero::kShown}.format(*r.percent);
}

// The name takes 24 columns and a blank, so a reason in place of the figures has 49 of the 74
// left. Padding to the full width makes each line overwrite what stood there before.
std::string line_text(const std::string& name, const returns::Figures& f,
                      const std::string& unread) {
  std::string line = clip_pad(name, 24) + " ";
  if (!unread.empty()) return clip_pad(line + unread, kWidth);
  line += formats::kSignedMoney.format(f.end_value) + " ";
  line += formats::kSignedMoney.format(f.gain) + " ";
  line += rate9(f.money_weighted) + " " + rate9(f.time_weighted_per_year);
  return clip_pad(line, kWidth);
}

// Every fund in name order with its registry read; a registry that cannot be read gives
// its reason in place of the figures.
std::vector<FundReturns> read_funds(Station& st) {
  std::vector<FundReturns> out;
  auto& accounts = st.accounts;
  (void)accounts.position(data::Start::key(data::AccountRecord::kAccountKey));
  // The accounts are copied out first and the registries opened in a second pass, after the
  // accounts have been cleared.
  std::vector<data::AccountRecord> funds;
  while (accounts.next().ok())
    funds.push_back(accounts.rec);
  (void)accounts.clear();
  const DayNumber today = st.clock.today();
  for (const data::AccountRecord& a : funds) {
    FundReturns r;
    r.name = a.name.view();
    // Set before the registry is tried: a fund without a usable abbreviation or without a registry
    // file is still computed, with its NAV alone.
    r.fund.nav = a.nav;
    if (registry_name_usable(a.abbreviation.view())) {
      data::Table<data::RegistryRecord> registry(st.files, a.abbreviation.str());
      const data::Status opened = registry.open(data::Sharing::kShared);
      // A registry that opens read-only is good enough, since it is only read here.
      if (opened.ok() || opened.is(data::kReadOnly)) {
        r.fund = read_returns_fund(registry, a.nav);
        (void)registry.close();
      } else if (!opened.is(data::kFileNotFound)) {
        r.unread = "registry: " + std::string(opened.text());
      }
    }
    r.figures = returns::compute(r.fund, {}, today);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

void RETURNS_LIST(Station& st) {
  ScreenService& s = st.screen;
  const std::vector<FundReturns> funds = read_funds(st);
  std::vector<const returns::Fund*> all;
  for (const FundReturns& f : funds)
    if (f.unread.empty()) all.push_back(&f.fund);
  // Computed from the funds together and not from their finished figures, because rates of return
  // cannot be added up. Funds with an unread registry are left out.
  const returns::Figures total = returns::compute(all, {}, st.clock.today());

  Screen screen(s, list_screen());
  s.hide_cursor();
  const int top = s.top_window()->top(), left = s.top_window()->left();
  s.show_text(top + kTotalRow - 1, left + 2, line_text("All funds", total, ""));

  const int count = static_cast<int>(funds.size());
  int first = 0, bar = 0;  // the page's first line and the bar's line, 0-based
  for (;;) {
    for (int i = 0; i < kPage; ++i) {
      const int n = first + i;
      // With no funds the bar is at 0 but no line is coloured.
      if (n == bar && n < count) s.set_colour(kBlack, kLightGrey);
      const std::string text = n < count ? line_text(funds[static_cast<std::size_t>(n)].name,
                                                     funds[static_cast<std::size_t>(n)].figures,
                                                     funds[static_cast<std::size_t>(n)].unread)
                                         : std::string(kWidth, ' ');
      s.show_text(top + kFirstLine - 1 + i, left + 2, text);
      s.reset_colour();
    }
    const keys::Key k = s.wait_key();
    // Held at 0 for an empty list, so that the bar never becomes negative.
    const int last = std::max(count - 1, 0);
    if (k == keys::kEsc || k == keys::kCtrlEsc) return;
    if (k == keys::kEnter && bar < count) {
      const FundReturns& f = funds[static_cast<std::size_t>(bar)];
      if (f.unread.empty()) show_returns_window(st, f.name, {&f.fund});
    } else if (k == keys::kDown) {
      bar = std::min(bar + 1, last);
    } else if (k == keys::kUp) {
      bar = std::max(bar - 1, 0);
    } else if (k == keys::kPgDn) {
      bar = std::min(bar + kPage, last);
      // Page and bar move together, but the page stops where the last fund fills its bottom line.
      // With 20 funds, first 0 and bar 3 become first 6 and bar 17.
      first = std::min(first + kPage, std::max(count - kPage, 0));
    } else if (k == keys::kPgUp) {
      bar = std::max(bar - kPage, 0);
      first = std::max(first - kPage, 0);
    } else if (k == keys::kCtrlPgDn || k == keys::kEnd) {
      // Only the bar is set; the check at the end of the loop brings the page along. With 20 funds
      // the bar goes to 19 and first to 19 - 14 + 1 = 6.
      bar = last;
    } else if (k == keys::kCtrlPgUp || k == keys::kHome) {
      bar = 0;
    } else {
      s.beep();
    }
    // The page follows the bar.
    if (bar < first) first = bar;
    if (bar >= first + kPage) first = bar - kPage + 1;
  }
}

}  // namespace kestrel
