#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "harness/station_run.h"

// A station with the fund "Growth" (NAV 11.00) in ACCOUNTS and its registry open, as the
// fund prompt leaves them for the registry's browser and its reports; the main menu a
// stand-in that notes it ran and returns (which ends the program).
namespace kestrel::testing {

inline void menu_stand_in(Station& st) {
  st.form_message = "main menu";
}

struct FundRegistryRun : StationRun {
  FundRegistryRun() {
    st.procedures.main_menu = menu_stand_in;
    TestStation::open_or_create(st.accounts);
    add_fund("Growth", "GROWTH__", 11.0);
    st.selected_fund = "Growth";
    st.registry.set_name("GROWTH__");
    TestStation::open_or_create(st.registry);
  }
  // A transaction with exact values: the amount in cents, the NAV in cents, the shares in
  // thousandths.
  void add(DayNumber date, const char* action, std::int64_t cents, std::int64_t nav_cents,
           std::int64_t thousandths) {
    st.registry.rec.date = date;
    st.registry.rec.action = action;
    st.registry.rec.transaction = Decimal<11, 2>::from_units(cents);
    st.registry.rec.nav = Decimal<7, 2>::from_units(nav_cents);
    st.registry.rec.shares = Decimal<9, 3>::from_units(thousandths);
    ASSERT_EQ(st.registry.add().code(), data::kOk);
  }
};

}  // namespace kestrel::testing
