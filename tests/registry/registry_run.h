#pragma once

#include <string>

#include "funds/funds.h"
#include "harness/station_run.h"
#include "program/program.h"
#include "registry/registry.h"

// A station with a fund and its registry open, as the fund prompt leaves them for the
// registry browser; the shared procedures filled in as the program's entry point does,
// the main menu a stand-in that notes it ran and returns (which ends the program).
namespace kestrel::testing {

inline void menu_stand_in(Station& st) {
  st.form_message = "main menu";
}

struct RegistryRun : StationRun {
  RegistryRun() {
    st.procedures = {menu_stand_in, FUND_TAB, LTLENAV};
    TestStation::open_or_create(st.accounts);
    st.accounts.rec = fund("Growth", "GROWTH__", 11.0);
    st.accounts.add();
    st.selected_fund = "Growth";
    st.registry.set_name("GROWTH__");
    TestStation::open_or_create(st.registry);
  }
  void add(DayNumber date, const char* action, double amount, double nav, double shares) {
    st.registry.rec.date = date;
    st.registry.rec.action = action;
    st.registry.rec.transaction = Decimal<11, 2>::from_double(amount);
    st.registry.rec.nav = Decimal<7, 2>::from_double(nav);
    st.registry.rec.shares = Decimal<9, 3>::from_double(shares);
    st.registry.add();
    ASSERT_EQ(st.registry.error(), data::kOk);
  }
  // The browser as the fund prompt starts it, until it restarts the main menu.
  int browse() {
    st.accounts.read(1);
    st.screen.blank_area();
    return run_program(st, REG_TABLE);
  }
  [[nodiscard]] std::string at(int row, int col, int width) const {
    return std::string(trim(row_text(display.shown, row, col, width)));
  }
  data::AccountRecord stored_fund() {
    TestStation& o = other_station();
    o.accounts.read(1);
    return o.accounts.rec;
  }
};

}  // namespace kestrel::testing
