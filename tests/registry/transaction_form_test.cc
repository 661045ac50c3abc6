#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cp437.h"
#include "core/text.h"
#include "data/fault_env.h"
#include "harness/files.h"
#include "harness/screen.h"
#include "harness/station_run.h"
#include "registry/registry.h"

namespace kestrel {
namespace {

using namespace keys;
using Amount = Decimal<11, 2>;
using Nav = Decimal<7, 2>;
using TxShares = Decimal<9, 3>;

const std::string kUp(1, static_cast<char>(kArrowUp));
const std::string kDown(1, static_cast<char>(kArrowDown));

data::RegistryRecord transaction(DayNumber date, const char* action, std::int64_t cents,
                                 std::int64_t nav_cents, std::int64_t thousandths) {
  data::RegistryRecord r;
  r.date = date;
  r.action = action;
  r.transaction = Amount::from_units(cents);
  r.nav = Nav::from_units(nav_cents);
  r.shares = TxShares::from_units(thousandths);
  return r;
}

// A station with the fund "Growth" (record 1, NAV 12.00) and its registry GROWTH__ open.
template <typename Base>
struct RegRunOf : Base {
  using Base::st;
  explicit RegRunOf(double fund_nav = 12.0) {
    testing::TestStation::open_or_create(st.accounts);
    this->add_fund("Growth", "GROWTH__", fund_nav);
    st.accounts.rec.up_or_down = " ";
    EXPECT_EQ(st.accounts.rewrite().code(), data::kOk);
    st.registry.set_name("GROWTH__");
    testing::TestStation::open_or_create(st.registry);
  }
  data::RecordNumber add_transaction(const data::RegistryRecord& r) {
    st.registry.rec = r;
    EXPECT_EQ(st.registry.add().code(), data::kOk);
    return st.registry.current_record();
  }
  // The form for a request: an add on a cleared buffer, a change or delete on
  // transaction n read by its number; the fund in the ACCOUNTS buffer.
  void form(Request request, data::RecordNumber n = 0) {
    EXPECT_EQ(st.accounts.read(1).code(), data::kOk);
    if (request == Request::kAdd) {
      (void)st.registry.clear();
      (void)st.registry.read(0);  // no current record
    } else {
      EXPECT_EQ(st.registry.read(n).code(), data::kOk);
    }
    st.form_action = request;
    REG_UP(st);
  }
  // Another station changes transaction n while this one's form waits for its first key.
  void other_changes(data::RecordNumber n, std::function<void(data::RegistryRecord&)> change) {
    this->meanwhile([n, change = std::move(change)](testing::TestStation& o) {
      testing::TestStation::open_or_create(o.registry);
      EXPECT_EQ(o.registry.read(n).code(), data::kOk);
      change(o.registry.rec);
      EXPECT_EQ(o.registry.rewrite().code(), data::kOk);
    });
  }
  data::AccountRecord fund() {
    EXPECT_EQ(st.accounts.read(1).code(), data::kOk);
    return st.accounts.rec;
  }
  data::RegistryRecord stored(data::RecordNumber n) {
    EXPECT_EQ(st.registry.read(n).code(), data::kOk);
    return st.registry.rec;
  }
  // One completion of the form: each value typed (empty: passed over with Enter), the
  // action chosen by its first letter (0: the one highlighted).
  void type_form(const char* date, char action, const char* amount, const char* nav,
                 const char* shares) {
    auto& k = this->keyboard;
    if (*date != '\0') k.type(kCtrlHome);
    k.type(date);
    k.type(kEnter);
    if (action != 0) k.type(static_cast<Key>(action));
    k.type(kEnter);
    for (const char* v : {amount, nav, shares}) {
      k.type(v);
      k.type(kEnter);
    }
  }
};
using RegRun = RegRunOf<testing::StationRun>;

// Whether the form showed the message on its message line at some time: the window opens
// at row 2, column 8, its message line is row 4 from column 25, 30 wide, the message
// centred; its fields' labels stand from column 11 of rows 5-9, the fields from column 23,
// and the stop box's text over it on row 13.
bool form_said(const testing::VirtualDisplay& d, std::string_view message) {
  return d.showed_at(4, 25, centre(message, 30));
}

const DayNumber kToday = make_date(1992, 9, 30);
const DayNumber kEarlier = make_date(1992, 9, 1);

// The shares worked out from the amount and the NAV, or the NAV from the amount and the
// shares, exactly; a withdrawal stored with negative amount and shares and a positive NAV.
TEST(TransactionForm, WorksOutSharesOrNav) {
  struct Case {
    char action;
    const char *amount, *nav, *shares;
    std::int64_t cents, nav_cents, thousandths;
    // The message and the shares worked out, as the form shows them while the cursor is
    // in SHARES (a NAV worked out is written at once: the form closes).
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {'D', "1000", "12.34", "", 100000, 1234, 81037, "I will Calculate Shares!", "    81.037"},
      {'D', "1000", "", "80", 100000, 1250, 80000, nullptr, nullptr},
      {'W', "500", "10", "", -50000, 1000, -50000, "I will Calculate Shares!", "    50.000"},
      {'W', "500", "", "50", -50000, 1000, -50000, nullptr, nullptr},
      // 15182.80 / 6.40 = 2372.3125 and 3.11 / 0.400 = 7.775: the quotients of doubles
      // give 2372.312 and 7.77.
      {'D', "15182.80", "6.40", "", 1518280, 640, 2372313, "I will Calculate Shares!",
       " 2,372.313"},
      {'I', "3.11", "", ".4", 311, 778, 400, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    RegRun r;
    r.type_form("9/01/92", c.action, c.amount, c.nav, c.shares);
    r.form(Request::kAdd);
    const std::string what = std::string(c.amount) + " " + c.nav + " " + c.shares;
    EXPECT_EQ(r.st.form_action, Request::kDone) << what;
    ASSERT_EQ(r.st.registry.state().records, 1u) << what;
    const data::RegistryRecord t = r.stored(1);
    EXPECT_EQ(t.date, kEarlier) << what;
    EXPECT_EQ(t.transaction.units(), c.cents) << what;
    EXPECT_EQ(t.nav.units(), c.nav_cents) << what;
    EXPECT_EQ(t.shares.units(), c.thousandths) << what;
    if (c.message) {
      EXPECT_TRUE(form_said(r.display, c.message)) << what;
      EXPECT_TRUE(r.display.showed_at(9, 11, std::string("SHARES     :") + c.shown)) << what;
    }
    EXPECT_TRUE(form_said(r.display, "Record will be Added")) << what;
  }
}

// A withdrawal's amount shows without its sign; passing over it, with Enter or by
// Ctrl-Enter, keeps it negative, and its shares too.
TEST(TransactionForm, ChangingAWithdrawalKeepsItNegative) {
  for (const bool ctrl_enter : {false, true}) {
    RegRun r;
    const auto n = r.add_transaction(transaction(kEarlier, "Withdraw", -50000, 1000, -50000));
    r.add_transaction(transaction(kEarlier, "Deposit", 10000, 1000, 10000));
    if (ctrl_enter) {
      r.keyboard.type(kCtrlEnter);
    } else {
      r.type_form("", 0, "", "", "");
    }
    r.form(Request::kChange, n);
    EXPECT_EQ(r.st.form_action, Request::kDone) << ctrl_enter;
    const data::RegistryRecord t = r.stored(n);
    EXPECT_EQ(t.transaction.units(), -50000) << ctrl_enter;
    EXPECT_EQ(t.shares.units(), -50000) << ctrl_enter;
    EXPECT_EQ(t.nav.units(), 1000) << ctrl_enter;
    EXPECT_EQ(t.action.clipped(), "Withdraw") << ctrl_enter;
    EXPECT_TRUE(form_said(r.display, "Record will be Changed"));
  }
}

// The fund's NAV and marker after a transaction: a transaction dated today, or the first
// of the registry, sets the NAV; the marker follows the NAV in every case.
TEST(TransactionForm, TheFundsNavFollowsTheTransactionWritten) {
  struct Case {
    const char* what;
    double fund_nav;
    bool others;       // the registry holds other transactions
    Request request;   // an add; a change or delete of a transaction of today at NAV 11.00
    const char* date;  // typed (empty: passed over)
    const char* nav;
    std::int64_t fund_nav_after;
    std::string marker;
  };
  const Case cases[] = {
      {"first of a new fund, dated earlier", 0.0, false, Request::kAdd, "1/05/92", "10", 1000, kUp},
      {"dated today", 12.0, true, Request::kAdd, "9/30/92", "11", 1100, kDown},
      {"dated earlier", 12.0, true, Request::kAdd, "9/01/92", "11", 1200, "="},
      {"changed to NAV 13, dated today", 12.0, true, Request::kChange, "", "13", 1300, kUp},
      {"today's deleted", 12.0, true, Request::kDelete, "", "", 1100, kDown},
  };
  for (const Case& c : cases) {
    RegRun r(c.fund_nav);
    if (c.others) r.add_transaction(transaction(kEarlier, "Deposit", 10000, 1000, 10000));
    data::RecordNumber n = 0;
    if (c.request != Request::kAdd)
      n = r.add_transaction(transaction(kToday, "Deposit", 11000, 1100, 10000));
    const std::uint32_t count = r.st.registry.state().records;
    if (c.request == Request::kDelete) {
      r.keyboard.type(kEnter);  // the confirmation
    } else {
      r.type_form(c.date, 'D', c.request == Request::kAdd ? "110" : "", c.nav, "");
    }
    r.form(c.request, n);
    EXPECT_EQ(r.st.form_action, Request::kDone) << c.what;
    const data::AccountRecord f = r.fund();
    EXPECT_EQ(f.nav.units(), c.fund_nav_after) << c.what;
    EXPECT_EQ(f.up_or_down.view(), c.marker) << c.what;
    EXPECT_EQ(f.name.clipped(), "Growth") << c.what;
    EXPECT_EQ(r.st.registry.state().records,
              c.request == Request::kAdd ? count + 1
                                         : (c.request == Request::kDelete ? count - 1 : count))
        << c.what;
  }
}

// A date typed with a two-digit year lies in the window of the clock's year (80 before it
// to 19 after it); a date passed over, with Enter or by Ctrl-Enter, keeps its century,
// whatever the clock says.
TEST(TransactionForm, DatesOfThisCenturyAndTheLastRoundTrip) {
  struct Case {
    DayNumber today;
    DayNumber stored;   // 0: an add
    const char* typed;  // empty: passed over
    bool ctrl_enter;
    DayNumber expected;
  };
  const DayNumber today = make_date(2026, 12, 21);
  const DayNumber in_1995 = make_date(1995, 6, 30);
  const Case cases[] = {
      {today, 0, "12/21/26", false, today},
      {today, 0, "1/1/2026", false, make_date(2026, 1, 1)},
      {today, 0, "1/5/45", false, make_date(2045, 1, 5)},
      {today, 0, "1/5/46", false, make_date(1946, 1, 5)},
      {in_1995, 0, "12/21/26", false, make_date(1926, 12, 21)},
      {in_1995, 0, "1/1/14", false, make_date(2014, 1, 1)},
      {today, make_date(1926, 12, 21), "", false, make_date(1926, 12, 21)},
      {today, make_date(1926, 12, 21), "", true, make_date(1926, 12, 21)},
      {today, make_date(2026, 1, 1), "", false, make_date(2026, 1, 1)},
      {in_1995, make_date(2026, 1, 1), "", false, make_date(2026, 1, 1)},
      {in_1995, make_date(2026, 1, 1), "", true, make_date(2026, 1, 1)},
      {today, make_date(2026, 1, 1), " 1/01/26", false, make_date(2026, 1, 1)},
  };
  for (const Case& c : cases) {
    RegRun r;
    r.clock.set_today(c.today);
    data::RecordNumber n = 0;
    if (c.stored != 0) n = r.add_transaction(transaction(c.stored, "Deposit", 10000, 1000, 10000));
    if (c.ctrl_enter) {
      r.keyboard.type(kCtrlEnter);
    } else {
      r.type_form(c.typed, 'D', n == 0 ? "100" : "", n == 0 ? "10" : "", "");
    }
    r.form(n == 0 ? Request::kAdd : Request::kChange, n);
    const std::string what = std::string(c.typed) + " stored " + std::to_string(c.stored) +
                             " today " + long_date_text(c.today);
    EXPECT_EQ(r.st.form_action, Request::kDone) << what;
    ASSERT_EQ(r.st.registry.state().records, 1u) << what;
    EXPECT_EQ(long_date_text(r.stored(n == 0 ? 1 : n).date), long_date_text(c.expected)) << what;
  }
}

// A transaction dated today, typed as the date field shows today, sets the fund's NAV.
TEST(TransactionForm, ATransactionTypedAsTodaySetsTheFundsNav) {
  RegRun r;
  r.clock.set_today(make_date(2026, 12, 21));
  r.add_transaction(transaction(make_date(2026, 1, 2), "Deposit", 10000, 1000, 10000));
  r.type_form("12/21/26", 'D', "110", "11", "");
  r.form(Request::kAdd);
  EXPECT_EQ(r.st.form_action, Request::kDone);
  EXPECT_EQ(r.fund().nav.units(), 1100);
}

// A date that is no date gives 0, which the required DATE refuses: the keys typed next
// still edit the date.
TEST(TransactionForm, AnInvalidDateKeepsTheCursorInDate) {
  for (const char* bad : {"13/01/92", "31/02/93", "2/30/93", "00/00/00", "1/1/2100", "//"}) {
    RegRun r;
    r.keyboard.type(bad);
    r.keyboard.type(kEnter);  // refused
    // The date read is 0, which the field shows as blanks while the cursor stays in it.
    std::string shown;
    r.st.screen.set_idle([&] {
      const screen::Window* w = r.st.screen.top_window();
      if (shown.empty()) shown = testing::row_text(r.cells(), w->top() + 3, w->left() + 15, 8);
    });
    r.keyboard.wait(20);
    r.type_form("1/05/92", 'D', "100", "10", "");
    r.form(Request::kAdd);
    EXPECT_EQ(r.st.form_action, Request::kDone) << bad;
    ASSERT_EQ(r.st.registry.state().records, 1u) << bad;
    EXPECT_EQ(r.stored(1).date, make_date(1992, 1, 5)) << bad;
    EXPECT_EQ(r.stored(1).transaction.units(), 10000) << bad;
    EXPECT_EQ(shown, "        ") << bad;
  }
}

// Amounts at the limits of the fields: the largest amount the field holds, a NAV of 0
// with shares of 0 (the required SHARES refuses it), a NAV so small that the shares
// would not fit the field.
TEST(TransactionForm, AmountsAtTheLimits) {
  {
    RegRun r;
    r.type_form("1/05/92", 'D', "9999999.99", "9999.99", "");
    r.form(Request::kAdd);
    ASSERT_EQ(r.st.registry.state().records, 1u);
    EXPECT_EQ(r.stored(1).transaction.units(), 999999999);
    EXPECT_EQ(r.stored(1).shares.units(), 1000001);  // 9999999.99 / 9999.99 = 1000.001
  }
  {
    RegRun r;
    r.type_form("1/05/92", 'D', "100", "0", "0");  // NAV 0 and no shares: refused
    r.keyboard.type("4");                          // the shares typed after all
    r.keyboard.type(kEnter);
    r.form(Request::kAdd);
    ASSERT_EQ(r.st.registry.state().records, 1u);
    EXPECT_EQ(r.stored(1).nav.units(), 2500);  // 100 / 4
  }
  {
    // Shares too many for the field are not taken: the message, SHARES blank and the NAV
    // entered again (the Enter meant for SHARES completes NAV, which refuses again);
    // nothing is written.
    RegRun r;
    r.type_form("1/05/92", 'D', "9999999.99", "0.01", "");
    r.keyboard.type(kCtrlEsc);
    r.form(Request::kAdd);
    EXPECT_FALSE(r.display.showed("**********"));
    EXPECT_TRUE(form_said(r.display, "SHARES WORKED OUT TOO LARGE"));
    EXPECT_TRUE(r.display.showed_at(9, 11, "SHARES     :          "));
    EXPECT_GE(r.display.beeps, 1);
    EXPECT_EQ(r.st.registry.state().records, 0u);
    EXPECT_EQ(r.st.form_action, Request::kAdd);
  }
  {
    // A NAV typed again that gives shares the field holds: written.
    RegRun r;
    r.type_form("1/05/92", 'D', "9999999.99", "0.01", "");
    r.keyboard.type(kCtrlHome);  // unused in a number field: a beep
    r.keyboard.type("9999.99");  // the NAV again (the shares' Enter above went to NAV)
    r.keyboard.type(kEnter);
    r.keyboard.type(kEnter);  // SHARES as worked out
    r.form(Request::kAdd);
    ASSERT_EQ(r.st.registry.state().records, 1u);
    EXPECT_EQ(r.stored(1).nav.units(), 999999);
    EXPECT_EQ(r.stored(1).shares.units(), 1000001);
  }
}

// A NAV worked out that the NAV field cannot show ($1,234,567.00 for 100 shares is
// $12,345.67) is refused as a typed one would be: the message, SHARES again, nothing
// written; with the shares typed again to fit, the transaction is written.
TEST(TransactionForm, AWorkedOutNavTooLargeForItsFieldIsNotWritten) {
  for (const bool retyped : {false, true}) {
    RegRun r;
    r.type_form("1/05/92", 'I', "1234567", "", "100");
    if (retyped) {
      r.keyboard.type("200");  // $6,172.84: it fits
      r.keyboard.type(kEnter);
    } else {
      r.keyboard.type(kCtrlEnter);  // the form as shown: SHARES refuses again
      r.keyboard.type(kCtrlEsc);
    }
    r.form(Request::kAdd);
    EXPECT_TRUE(form_said(r.display, "NAV WORKED OUT TOO LARGE")) << retyped;
    EXPECT_FALSE(r.display.showed("*********")) << retyped;
    EXPECT_GE(r.display.beeps, 1) << retyped;
    if (retyped) {
      ASSERT_EQ(r.st.registry.state().records, 1u);
      EXPECT_EQ(r.stored(1).nav.units(), 617284);
      EXPECT_EQ(r.stored(1).shares.units(), 200000);
    } else {
      EXPECT_EQ(r.st.registry.state().records, 0u);
      EXPECT_EQ(r.st.form_action, Request::kAdd);
      EXPECT_EQ(r.fund().nav.units(), 1200);
    }
  }
}

// Esc in DATE (after the typing is undone), or on a delete's confirmation, leaves the
// form: nothing is written, to the registry or to the fund, and the request stays.
TEST(TransactionForm, EscInDateLeavesEverythingUnchanged) {
  for (const Request request : {Request::kAdd, Request::kChange, Request::kDelete}) {
    SCOPED_TRACE(static_cast<int>(request));
    RegRun r;
    const auto n = r.add_transaction(transaction(kToday, "Deposit", 11000, 1100, 10000));
    const data::RegistryRecord before = r.stored(n);
    if (request == Request::kDelete) {
      r.keyboard.type(kEsc);  // the confirmation: Esc leaves
    } else {
      r.keyboard.type(kCtrlHome);
      r.keyboard.type("9/29/92");
      r.keyboard.type(kEsc);  // undoes the typing
      r.keyboard.type(kEsc);  // leaves
    }
    r.form(request, request == Request::kAdd ? 0 : n);
    EXPECT_EQ(r.st.form_action, request);
    EXPECT_EQ(r.st.registry.state().records, 1u);
    EXPECT_EQ(r.stored(n), before);
    const data::AccountRecord f = r.fund();
    EXPECT_EQ(f.nav.units(), 1200);
    EXPECT_EQ(f.up_or_down.view(), " ");
  }
}

// The registry refuses the write: the stop box over the form as completed (the NAV worked
// out and its message), then the form again with the error on its message line and the
// request unchanged; the fund keeps its NAV and marker.
struct ReadOnlyRegistry : testing::Before<testing::FaultEnv>, testing::StationRun {
  ReadOnlyRegistry() : StationRun(before) {}
};
TEST(TransactionForm, AFailedWriteReturnsToTheFormAndLeavesTheFund) {
  RegRunOf<ReadOnlyRegistry> r;
  EXPECT_EQ(r.st.registry.close().code(), data::kOk);
  r.before.force_read_only = true;  // opened from now on, files take no writes
  ASSERT_EQ(r.st.registry.open(data::Sharing::kShared).code(), data::kReadOnly);
  r.type_form("9/30/92", 'D', "110", "", "10");
  r.keyboard.type(kEnter);  // the stop box: go on
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);  // leave the form
  r.form(Request::kAdd);
  EXPECT_TRUE(r.display.showed_at(13, 21, "'Error: ACCESS DENIED Adding to REGISTRY'"));
  EXPECT_TRUE(form_said(r.display, "Error: ACCESS DENIED Adding to REGISTRY"));
  EXPECT_TRUE(form_said(r.display, "I will Calculate NAV!"));
  EXPECT_TRUE(r.display.showed_at(8, 11, "NAV        :   $11.00"));
  EXPECT_EQ(r.st.form_action, Request::kAdd);
  EXPECT_EQ(r.st.registry.state().records, 0u);
  const data::AccountRecord f = r.fund();
  EXPECT_EQ(f.nav.units(), 1200);
  EXPECT_EQ(f.up_or_down.view(), " ");
}

// The disk is full: the add is an ordinary failed write (the stop box, the form again with
// nothing written), and once there is room the same form writes the transaction.
TEST(TransactionForm, AFullDiskIsAFailedWriteAndTheFormWritesOnceThereIsRoom) {
  for (const int refusal : {ENOSPC, EDQUOT, EFBIG}) {
    RegRunOf<ReadOnlyRegistry> r;
    r.before.fail_write_errno = refusal;
    r.before.fail_write_at = r.before.writes + 1;  // every write from the next one on
    r.type_form("9/30/92", 'D', "110", "", "10");
    r.keyboard.type(kEnter);  // the stop box: go on
    r.keyboard.wait(1);
    r.keyboard.type(kCtrlEsc);  // leave the form
    r.form(Request::kAdd);
    EXPECT_TRUE(r.display.showed_at(13, 23, "'Error: DISK FULL Adding to REGISTRY'")) << refusal;
    EXPECT_TRUE(form_said(r.display, "Error: DISK FULL Adding to REGISTRY")) << refusal;
    EXPECT_EQ(r.st.form_action, Request::kAdd) << refusal;
    EXPECT_EQ(r.st.registry.state().records, 0u) << refusal;
    EXPECT_EQ(r.fund().nav.units(), 1200) << refusal;

    r.before.fail_write_at = 0;  // room again
    r.type_form("9/30/92", 'D', "110", "", "10");
    r.form(Request::kAdd);
    EXPECT_EQ(r.st.form_action, Request::kDone) << refusal;
    ASSERT_EQ(r.st.registry.state().records, 1u) << refusal;
    EXPECT_EQ(r.stored(1).transaction.units(), 11000) << refusal;
  }
}

// Another station changes the transaction while the form is open: the form shows its
// values with "CHANGED BY ANOTHER STATION", writes nothing and leaves the fund; completed
// again, it writes.
TEST(TransactionForm, AChangeByAnotherStationIsShownAndWrittenOnlyWhenCompletedAgain) {
  for (const bool again : {false, true}) {
    RegRun r;
    const auto n = r.add_transaction(transaction(kEarlier, "Deposit", 10000, 1000, 10000));
    r.add_transaction(transaction(kEarlier, "Deposit", 10000, 1000, 10000));
    r.other_changes(n, [](data::RegistryRecord& rec) {
      rec.transaction = Amount::from_units(20000);
      rec.shares = TxShares::from_units(20000);
    });
    r.type_form("9/30/92", 0, "", "11", "");  // the write finds the other change
    if (again) {
      r.type_form("9/30/92", 0, "", "11", "");
    } else {
      r.keyboard.type(kCtrlEsc);
    }
    r.form(Request::kChange, n);
    ASSERT_TRUE(r.done);
    EXPECT_TRUE(form_said(r.display, "CHANGED BY ANOTHER STATION"));
    EXPECT_TRUE(r.display.showed_at(7, 23, "      $200.00"));  // the other station's amount
    EXPECT_GE(r.display.beeps, 1);
    const data::RegistryRecord t = r.stored(n);
    const data::AccountRecord f = r.fund();
    EXPECT_EQ(t.transaction.units(), 20000) << again;
    if (again) {
      EXPECT_EQ(r.st.form_action, Request::kDone);
      EXPECT_EQ(t.date, kToday);
      EXPECT_EQ(t.nav.units(), 1100);
      EXPECT_EQ(t.shares.units(), 18182);  // 200 / 11 = 18.1818...
      EXPECT_EQ(f.nav.units(), 1100);
      EXPECT_EQ(f.up_or_down.view(), kDown);
    } else {
      EXPECT_EQ(r.st.form_action, Request::kChange);
      EXPECT_EQ(t.date, kEarlier);
      EXPECT_EQ(t.nav.units(), 1000);
      EXPECT_EQ(f.nav.units(), 1200);
      EXPECT_EQ(f.up_or_down.view(), " ");
    }
  }
}

// The same with the form taken by Ctrl-Enter: the pass stops at the other station's
// values (never a second write of them at once, with the shares worked out again from the
// NAV), and nothing is written until the user completes the form again.
TEST(TransactionForm, CtrlEnterOverAChangeByAnotherStationWritesNothing) {
  RegRun r;
  const auto n = r.add_transaction(transaction(kEarlier, "Deposit", 10000, 1000, 10000));
  r.add_transaction(transaction(kEarlier, "Deposit", 10000, 1000, 10000));
  r.other_changes(n, [](data::RegistryRecord& rec) {
    rec.shares = TxShares::from_units(5000000);  // 5,000.000 shares typed over
  });
  r.keyboard.type(kCtrlEnter);  // the write finds the other change
  r.keyboard.type(kCtrlEsc);
  r.form(Request::kChange, n);
  ASSERT_TRUE(r.done);
  EXPECT_TRUE(form_said(r.display, "CHANGED BY ANOTHER STATION"));
  EXPECT_EQ(r.st.form_action, Request::kChange);
  EXPECT_EQ(r.stored(n).shares.units(), 5000000);
}

// The fund is read again under a hold for its NAV: a name another station gave it
// meanwhile stays, and the marker compares with the NAV stored just before.
TEST(TransactionForm, TheNavWriteKeepsWhatAnotherStationChangedInTheFund) {
  RegRun r;
  r.add_transaction(transaction(kEarlier, "Deposit", 10000, 1000, 10000));
  r.meanwhile([](testing::TestStation& o) {
    EXPECT_EQ(o.accounts.read(1).code(), data::kOk);
    o.accounts.rec.name = "Growth Renamed";
    o.accounts.rec.nav = Nav::from_units(1000);
    EXPECT_EQ(o.accounts.rewrite().code(), data::kOk);
  });
  r.type_form("9/30/92", 'D', "110", "11", "");
  r.form(Request::kAdd);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.st.form_action, Request::kDone);
  const data::AccountRecord f = r.fund();
  EXPECT_EQ(f.name.clipped(), "Growth Renamed");
  EXPECT_EQ(f.nav.units(), 1100);
  EXPECT_EQ(f.up_or_down.view(), kUp);  // from 10.00, which the other station stored
  EXPECT_EQ(r.st.previous_nav.units(), 1000);
}

// A delete that finds the transaction deleted by another station is done without writing
// anything: the fund is not touched by this station.
TEST(TransactionForm, ADeleteOfATransactionDeletedMeanwhileLeavesTheFund) {
  RegRun r;
  r.add_transaction(transaction(kEarlier, "Deposit", 10000, 1000, 10000));
  const auto n = r.add_transaction(transaction(kToday, "Deposit", 11000, 1100, 10000));
  r.meanwhile([n](testing::TestStation& o) {
    testing::TestStation::open_or_create(o.registry);
    EXPECT_EQ(o.registry.read(n).code(), data::kOk);
    EXPECT_EQ(o.registry.erase().code(), data::kOk);
  });
  r.keyboard.type(kEnter);  // the confirmation
  r.form(Request::kDelete, n);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.st.form_action, Request::kDone);
  EXPECT_EQ(r.st.registry.state().records, 1u);
  const data::AccountRecord f = r.fund();
  EXPECT_EQ(f.nav.units(), 1200);
  EXPECT_EQ(f.up_or_down.view(), " ");
}

// A transaction whose slot another transaction took since the form opened counts as
// deleted: the change is added as a new transaction and the other one stays as it is.
TEST(TransactionForm, AChangeOfATransactionWhoseSlotWasTakenIsAdded) {
  RegRun r;
  const auto n = r.add_transaction(transaction(kEarlier, "Deposit", 10000, 1000, 10000));
  const data::RegistryRecord theirs = transaction(kEarlier, "Deposit", 10000, 1000, 10000);
  r.meanwhile([n, theirs](testing::TestStation& o) {
    testing::TestStation::open_or_create(o.registry);
    EXPECT_EQ(o.registry.read(n).code(), data::kOk);
    EXPECT_EQ(o.registry.erase().code(), data::kOk);
    o.registry.rec = theirs;  // the very same values, in the slot just freed
    EXPECT_EQ(o.registry.add().code(), data::kOk);
  });
  r.type_form("", 0, "250", "", "");  // shares recomputed at NAV 10.00
  r.form(Request::kChange, n);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.st.form_action, Request::kDone);
  ASSERT_EQ(r.st.registry.state().records, 2u);
  EXPECT_EQ(r.stored(n), theirs);
  const data::RegistryRecord mine = r.stored(n == 1 ? 2 : 1);
  EXPECT_EQ(mine.transaction.units(), 25000);
  EXPECT_EQ(mine.shares.units(), 25000);
}

// The form as drawn: frame, texts, the blinking pointer, the action box with its shadow,
// the window's shadow and the message line.
TEST(TransactionForm, TheFormAsDrawn) {
  RegRun r;
  CellBuffer seen{};
  int top = 0, left = 0;
  r.st.screen.set_idle([&] {
    seen = r.cells();
    top = r.st.screen.top_window()->top();
    left = r.st.screen.top_window()->left();
  });
  r.keyboard.wait(20);
  r.keyboard.type(kCtrlEsc);
  r.form(Request::kAdd);
  ASSERT_GT(top, 0);
  const auto at = [&](int row, int col, int width) {
    return cp437_to_utf8(testing::row_text(seen, top + row - 1, left + col - 1, width));
  };
  const auto colour = [&](int row, int col) {
    return testing::colour_at(seen, top + row - 1, left + col - 1);
  };
  using namespace screen;
  std::string across;
  for (int i = 0; i < 62; ++i)
    across += "═";
  EXPECT_EQ(at(1, 1, 64), "╔" + across + "╗");
  EXPECT_EQ(at(12, 1, 64), "╚" + across + "╝");
  EXPECT_EQ(at(7, 1, 1), "║");
  EXPECT_EQ(at(7, 64, 1), "║");
  EXPECT_EQ(at(2, 22, 22), "Transaction Entry Form");
  EXPECT_EQ(at(3, 18, 30), centre("Record will be Added", 30));
  const char* labels[] = {
      "DATE       :", "ACTION     :", "TRANSACTION:", "NAV        :", "SHARES     :"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(at(4 + i, 4, 12), labels[i]);
  EXPECT_EQ(at(5, 31, 11), "SELECT────>");
  EXPECT_EQ(colour(5, 31), attr(kBlue, kLightGrey, true));
  EXPECT_EQ(colour(5, 41), attr(kBlue, kLightGrey, true));
  EXPECT_EQ(colour(5, 42), attr(kBlue, kLightGrey));
  EXPECT_EQ(at(4, 45, 16), "╓──────────────╖");
  EXPECT_EQ(at(9, 45, 16), "╙──────────────╜");
  EXPECT_EQ(at(5, 50, 7), "Deposit");
  EXPECT_EQ(at(6, 49, 8), "Withdraw");
  EXPECT_EQ(at(7, 49, 8), "Interest");
  EXPECT_EQ(at(8, 47, 12), "Capital Gain");
  EXPECT_EQ(colour(5, 50), attr(kWhite, kRed));
  EXPECT_EQ(colour(5, 61), attr(kWhite, kBlack));
  EXPECT_EQ(colour(10, 47), attr(kWhite, kBlack));
  EXPECT_EQ(colour(10, 46), attr(kBlue, kLightGrey));
  EXPECT_EQ(colour(4, 61), attr(kBlue, kLightGrey));
  EXPECT_EQ(colour(2, 65), attr(kWhite, kBlack));
  EXPECT_EQ(colour(13, 3), attr(kWhite, kBlack));
  EXPECT_EQ(colour(6, 4), attr(kBlue, kLightGrey));
}

}  // namespace
}  // namespace kestrel
