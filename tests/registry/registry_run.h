#pragma once

#include <string>

#include "funds/funds.h"
#include "harness/fund_registry_run.h"
#include "program/program.h"
#include "registry/registry.h"

// The registry browser's station: the fund and its registry as the fund prompt leaves them,
// the shared procedures filled in as the program's entry point does.
namespace kestrel::testing {

// Another station's deposit in the registry of that name (opened, or created).
inline void add_deposit(TestStation& o, const char* registry, DayNumber date, double amount,
                        double nav, double shares) {
  o.registry.set_name(registry);
  TestStation::open_or_create(o.registry);
  o.registry.rec.date = date;
  o.registry.rec.action = "Deposit";
  o.registry.rec.transaction = Decimal<11, 2>::from_double(amount);
  o.registry.rec.nav = Decimal<7, 2>::from_double(nav);
  o.registry.rec.shares = Decimal<9, 3>::from_double(shares);
  EXPECT_EQ(o.registry.add().code(), data::kOk);
}

struct RegistryRun : FundRegistryRun {
  RegistryRun() { st.procedures = {menu_stand_in, FUND_TAB, LTLENAV}; }
  // A transaction as the browser's tests write it: whole cents and thousandths.
  void add(DayNumber date, const char* action, double amount, double nav, double shares) {
    FundRegistryRun::add(date, action, Decimal<11, 2>::from_double(amount).units(),
                         Decimal<7, 2>::from_double(nav).units(),
                         Decimal<9, 3>::from_double(shares).units());
  }
  // The browser as the fund prompt starts it, until it restarts the main menu.
  int browse() {
    EXPECT_EQ(st.accounts.read(1).code(), data::kOk);
    st.screen.blank_area();
    return run_program(st, REG_TABLE);
  }
  [[nodiscard]] std::string at(int row, int col, int width) const {
    return std::string(trim(row_text(display.shown, row, col, width)));
  }
  data::AccountRecord stored_fund() {
    TestStation& o = other_station();
    EXPECT_EQ(o.accounts.read(1).code(), data::kOk);
    return o.accounts.rec;
  }
};

}  // namespace kestrel::testing
