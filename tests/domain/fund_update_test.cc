/*
 * Checks that writing a fund's NAV or shares works on the record as stored at that moment, not on
 * the copy a station read earlier. In each test one station holds a copy, a second station changes
 * or deletes the fund, and the first then writes. The outcome is read back through a third
 * station, so that it comes from the file and not from a buffer of the first two.
 */
#include "domain/fund_update.h"

#include <gtest/gtest.h>

#include "core/cp437.h"
#include "harness/files.h"
#include "harness/test_dir.h"

namespace kestrel::domain {
namespace {

using testing::TestStation;

// Two stations on one directory, the fund "Growth" stored at NAV 10.00 and read by the
// first.
struct TwoStations {
  // Both stations read record 1 here, so a test can rewrite or erase through either one at once.
  TwoStations() {
    TestStation::open_or_create(st.accounts);
    TestStation::open_or_create(other.accounts);
    st.accounts.rec = testing::fund("Growth", "GROWTH__");
    EXPECT_EQ(st.accounts.add().code(), data::kOk);
    EXPECT_TRUE(st.accounts.read(1).ok());
    EXPECT_TRUE(other.accounts.read(1).ok());
  }
  data::AccountRecord stored() {
    TestStation third(posix_env(), dir.path());
    TestStation::open_or_create(third.accounts);
    EXPECT_TRUE(third.accounts.read(1).ok());
    return third.accounts.rec;
  }
  // Declared before the stations, because their initializers use its path and members are
  // destroyed in reverse order.
  testing::TestDir dir;
  TestStation st{posix_env(), dir.path()};
  TestStation other{posix_env(), dir.path()};
};

// Only the NAV and its marker change: what another station wrote meanwhile stays.
TEST(FundUpdate, TheNavIsWrittenOverTheFundAsStoredNow) {
  TwoStations t;
  t.other.accounts.rec.name = "Growth by B";
  ASSERT_EQ(t.other.accounts.rewrite().code(), data::kOk);

  struct Case {
    std::optional<double> nav;
    double stored, before;
    char marker;
  };
  // The cases run in sequence on one fund, so each `before` is the NAV left by the previous case:
  // 10.00, 12.50, 12.50. Without a new NAV the stored one stays and the marker becomes '='.
  const Case cases[] = {{12.50, 12.50, 10.00, static_cast<char>(kArrowUp)},
                        {std::nullopt, 12.50, 12.50, '='},
                        {9.99, 9.99, 12.50, static_cast<char>(kArrowDown)}};
  for (const Case& c : cases) {
    Decimal<7, 2> before;
    const std::optional<Decimal<7, 2>> nav =
        c.nav ? std::optional(Decimal<7, 2>::from_double(*c.nav)) : std::nullopt;
    ASSERT_EQ(
        write_fund_nav(t.st.accounts, t.st.service, current_fund(t.st.accounts), nav, &before),
        FundWrite::kWritten);
    const data::AccountRecord f = t.stored();
    EXPECT_EQ(f.nav, (Decimal<7, 2>::from_double(c.stored)));
    EXPECT_EQ(f.up_or_down.view(), std::string(1, c.marker));
    EXPECT_EQ(before, (Decimal<7, 2>::from_double(c.before)));
    // The first station read the fund before it was renamed, so writing back its whole buffer
    // would restore "Growth".
    EXPECT_EQ(f.name.clipped(), "Growth by B");
  }
}

// A fund deleted meanwhile stays deleted, and a fund that took its slot is not touched.
TEST(FundUpdate, AFundDeletedMeanwhileIsGoneEvenWhenItsSlotIsTaken) {
  for (const bool slot_taken : {false, true}) {
    TwoStations t;
    // Taken before the delete, so it describes the fund that is about to vanish.
    const StoredFund read = current_fund(t.st.accounts);
    ASSERT_EQ(t.other.accounts.erase().code(), data::kOk);
    if (slot_taken) {
      t.other.accounts.rec = testing::fund("Income", "INCOME__", 5.0);
      ASSERT_EQ(t.other.accounts.add().code(), data::kOk);
      // With the same record number in use again, the number alone cannot show that the fund is
      // gone.
      ASSERT_EQ(t.other.accounts.current_record(), read.record);  // the slot used again
    }
    EXPECT_EQ(write_fund_shares(t.st.accounts, t.st.service, read,
                                [] { return Decimal<13, 3>::from_double(7.0); }),
              FundWrite::kGone)
        << slot_taken;
    EXPECT_EQ(t.st.accounts.rec.name.clipped(), "Growth") << slot_taken;  // the buffer as read
    if (slot_taken) {
      const data::AccountRecord f = t.stored();
      EXPECT_EQ(f.name.clipped(), "Income");
      // The 7.000 shares meant for the deleted fund must not land on the one now in its slot.
      EXPECT_TRUE(f.shares.is_zero());
    }
  }
}

}  // namespace
}  // namespace kestrel::domain
