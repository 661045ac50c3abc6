// The transaction form.
#include <optional>
#include <string>

#include "core/formats.h"
#include "core/text.h"
#include "data/update_sequence.h"
#include "domain/fund_update.h"
#include "domain/transaction_rules.h"
#include "program/browse.h"
#include "registry/registry.h"
#include "screen/form.h"

namespace kestrel {
namespace {

using namespace screen;

// The form's fields.
enum FormField : int {
  kFormStart = 1,
  kDate = 2,
  kAction = 3,
  kTransaction = 4,
  kNav = 5,
  kShares = 6,
  kWrite = 7,
  kConfirm = 8,
};

using domain::Nav;

const ScreenDef& form_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 13, d.cols = 66, d.colour = attr(kBlue, kLightGrey), d.help = "ADD";
    Item actions = menu(
        "ACTION",
        {{5, 50, "Deposit"}, {6, 49, "Withdraw"}, {7, 49, "Interest"}, {8, 47, "Capital Gain"}});
    actions.row = 5, actions.col = 16;
    d.items = {shadow(attr(kWhite, kBlack)), frame(1, 1, 12, 64),
               // The blinking pointer to the action box.
               panel(5, 31, 1, 11, attr(kBlue, kLightGrey, true)),
               // The action box and its shadow.
               panel(4, 45, 6, 16, attr(kWhite, kRed)), panel(5, 61, 5, 1, attr(kWhite, kBlack)),
               panel(10, 47, 1, 15, attr(kWhite, kBlack)),
               frame(4, 45, 6, 16, Line::kSingle, Line::kDouble),
               text(2, 22, "Transaction Entry Form"), display(3, 18, "MESSAGE", text_format(30)),
               text(4, 4, "DATE       :"), text(5, 4, "ACTION     :"), text(6, 4, "TRANSACTION:"),
               text(7, 4, "NAV        :"), text(8, 4, "SHARES     :"), text(5, 31, "SELECT"),
               text(5, 37, "\xC4\xC4\xC4\xC4"), text(5, 41, ">"),
               // The fields, in their order.
               control(3, 39), entry(4, 16, "DATE", date_format(formats::kDate), kRequired),
               actions, entry(6, 16, "TRANSACTION", number_format(formats::kMoney), kRequired),
               entry(7, 16, "NAV", number_format(formats::kNav)),
               entry(8, 16, "SHARES", number_format(formats::kTransactionShares), kRequired),
               control(8, 26), pause(8, 26, "")};
    return d;
  }();
  return def;
}

// The record's fields on the form, shown with the message line.
void bind_form(Station& st) {
  ScreenService& s = st.screen;
  data::RegistryRecord& reg = st.registry.rec;
  bind_message(st);
  s.bind("DATE", bind_date(reg.date, formats::kDate, st.clock));
  s.bind("ACTION", bind_text(reg.action));
  s.bind("TRANSACTION", bind_number(reg.transaction, formats::kMoney));
  s.bind("NAV", bind_number(reg.nav, formats::kNav));
  s.bind("SHARES", bind_number(reg.shares, formats::kTransactionShares));
  s.show_fields();
}

// NAV completed: a NAV given works the shares out.
void nav_entered(Station& st) {
  ScreenService& s = st.screen;
  data::RegistryRecord& reg = st.registry.rec;
  if (reg.nav.is_zero()) return;
  st.form_message = "I will Calculate Shares!";
  domain::shares_from_nav(reg);
  if (!formats::kTransactionShares.shows(reg.shares)) {
    // Shares the field cannot show are not taken: the NAV that gave them is entered
    // again, the shares left 0.
    st.form_message = "SHARES WORKED OUT TOO LARGE";
    reg.shares = domain::TransactionShares{};
    s.show_fields(kShares);
    s.entry().select_field(kNav);
    s.beep();
    return;
  }
  s.show_fields(kShares);
}

// SHARES completed: without a NAV, the shares work it out; the shares take the sign of
// the action.
void shares_entered(Station& st) {
  ScreenService& s = st.screen;
  data::RegistryRecord& reg = st.registry.rec;
  if (reg.nav.is_zero()) {
    st.form_message = "I will Calculate NAV!";
    domain::nav_from_shares(reg);
    if (!formats::kNav.shows(reg.nav)) {
      // A NAV the field cannot show is not written: SHARES again, the NAV left 0.
      st.form_message = "NAV WORKED OUT TOO LARGE";
      reg.nav = Nav{};
      s.show_fields(kNav);
      s.entry().select_field(kShares);
      s.beep();
      return;
    }
    s.show_fields(kNav);
  }
  domain::sign_shares(reg);
}

// Writes the transaction from the form, then what it does to the fund.
WriteResult write_transaction(Station& st, data::FormCopy<data::RegistryRecord>& form) {
  ScreenService& s = st.screen;
  auto& registry = st.registry;
  const data::RegistryRecord& reg = registry.rec;
  // What the transaction does to the fund is decided on the values about to be written,
  // and done only once the transaction is: one dated today, or the first of the
  // registry, sets the fund's NAV; the marker follows the NAV in any case.
  const bool sets_nav = domain::sets_fund_nav(reg.date, st.clock.today(), registry.state().records);
  const Nav nav = reg.nav;
  WriteResult r = update_write(st, registry, "REGISTRY", form);
  // A Ctrl-Enter pass that met another station's change stops there: going on, it would
  // work the shares out again from the other station's NAV and write them over what
  // that station stored. The user sees the other values and completes the form again.
  if (r.outcome == WriteOutcome::kChanged) s.entry().end_edit_all();
  // A delete that found the transaction gone wrote nothing: the station that deleted it
  // kept the fund's NAV as its own write required, and this one leaves the fund alone.
  if (r.outcome != WriteOutcome::kDone) return r;
  const domain::FundWriteResult f =
      domain::write_fund_nav(st.accounts, st.files, domain::current_fund(st.accounts),
                             sets_nav ? std::optional<Nav>(nav) : std::nullopt, &st.previous_nav);
  if (f == domain::FundWrite::kFailed) {
    // The transaction stands; the user learns that the fund's NAV was not stored.
    s.stop_box("Error: " + std::string(f.status.text()) + " Changing ACCOUNTS");
  }
  return r;
}

}  // namespace

void REG_UP(Station& st) {
  ScreenService& s = st.screen;
  Screen screen(s, form_screen());
  s.hide_cursor();
  st.previous_nav = st.accounts.rec.nav;
  // The saved copy, with the transaction's record number and its slot's generation: a
  // slot that another transaction took since counts as this one deleted.
  data::FormCopy<data::RegistryRecord> form = form_copy(st, st.registry);
  bind_form(st);

  FormHooks hooks;
  hooks.fields = {kDate, kWrite, kConfirm};
  hooks.field = [&](int field, keys::Key) {
    switch (field) {
      case kTransaction:
        // The field shows amounts without sign: a withdrawal is stored negative however
        // its amount was typed or passed over.
        domain::sign_amount(st.registry.rec);
        break;
      case kNav:
        nav_entered(st);
        break;
      case kShares:
        shares_entered(st);
        break;
      default:
        break;
    }
  };
  hooks.write = [&] { return write_transaction(st, form); };
  run_form(s, st.form_action, st.form_message, hooks);
}

}  // namespace kestrel
