/*
 * Checks the growth percentage and the sums taken over a registry file, including figures that are
 * kept between uses. Transactions are added through one station and summed in a full pass, which
 * also yields the file's counter. The kept figures are then moved along by one write of the same
 * station, and finally made stale by a second station on the same directory.
 */
#include "domain/breakdown.h"

#include <gtest/gtest.h>

#include <tuple>

#include "harness/files.h"
#include "harness/test_dir.h"

namespace kestrel::domain {
namespace {

// (cash value - purchases) / purchases x 100, rounded once, halves away from zero.
TEST(Breakdown, GrowthIsExact) {
  // The expected values are hundredths of a percent: 1.01 against 8.00 is -87.375 %, which rounds
  // to -87.38, or -8738. Purchases of zero give 0 instead of a division by zero.
  const std::tuple<double, double, std::int64_t> cases[] = {
      {1100.00, 1000.00, 1000}, {1000.00, 1000.00, 0},     {0.00, 0.00, 0},
      {900.00, 1000.00, -1000}, {1000.00, 3000.00, -6667}, {1000.00, 600.00, 6667},
      {2.00, 3.00, -3333},      {1.01, 8.00, -8738},       {0.01, 80.00, -9999}};
  for (const auto& [cash, purchases, hundredths] : cases) {
    const auto g =
        growth_percent(Decimal<18, 2>::from_double(cash), Decimal<18, 2>::from_double(purchases));
    EXPECT_EQ(g.units(), hundredths) << cash << " / " << purchases;
  }
}

// The sums of every action over the registry as stored, and the counter they are valid
// for.
TEST(Breakdown, RegistrySumsAreThoseOfEveryTransaction) {
  testing::TestDir dir;
  testing::TestStation st(posix_env(), dir.path());
  testing::TestStation::open_or_create(st.registry);
  struct Row {
    const char* action;
    double amount, shares;
  };
  const Row rows[] = {{"Deposit", 1000.00, 100.000},
                      {"Withdraw", -250.00, -20.000},
                      {"Interest", 12.34, 1.234},
                      {"Capital Gain", 40.00, 4.000},
                      {"Deposit", 0.01, 0.001}};
  for (const Row& r : rows) {
    data::RegistryRecord rec = testing::transaction(make_date(2024, 5, 1), r.amount);
    rec.action = r.action;
    // The row's shares replace those set by the helper, so the sums below depend on the table
    // alone.
    rec.shares = Decimal<9, 3>::from_double(r.shares);
    st.registry.rec = rec;
    ASSERT_EQ(st.registry.add().code(), data::kOk);
  }
  std::uint64_t counter = 0;
  const RegistrySums sums = registry_sums(st.registry, &counter);
  EXPECT_EQ(sums.total_shares, (Decimal<18, 3>::from_double(85.235)));
  EXPECT_EQ(sums.dollars_in_fund, (Decimal<18, 2>::from_double(802.35)));
  // Only the two deposits count as purchases, 1000.00 + 0.01; the withdrawal does not reduce them.
  // Reinvestments are interest plus capital gain, 12.34 + 40.00.
  EXPECT_EQ(sums.purchases, (Decimal<18, 2>::from_double(1000.01)));
  EXPECT_EQ(sums.reinvestments, (Decimal<18, 2>::from_double(52.34)));
  EXPECT_EQ(counter, st.registry.state().counter);

  // The figures follow one own write without a pass, and a change of another station
  // makes the next use count again.
  RegistryFigures figures;
  EXPECT_EQ(figures.current(st.registry).total_shares, sums.total_shares);
  const auto before = figures.valid_at();
  data::RegistryRecord added = testing::transaction(make_date(2024, 5, 2), 10.00);
  st.registry.rec = added;
  ASSERT_EQ(st.registry.add().code(), data::kOk);
  figures.own_write(st.registry, before, std::nullopt, added);
  // Checked before current() is called again: a recount there would also reach 86.235 and hide an
  // own_write that had not moved the figures along.
  EXPECT_EQ(figures.valid_at(), st.registry.state().counter);
  EXPECT_EQ(figures.current(st.registry).total_shares, (Decimal<18, 3>::from_double(86.235)));

  testing::TestStation other(posix_env(), dir.path());
  testing::TestStation::open_or_create(other.registry);
  other.registry.rec = testing::transaction(make_date(2024, 5, 3), 5.00);
  ASSERT_EQ(other.registry.add().code(), data::kOk);
  // The figures were not told of this write, so the changed counter has to reveal it: 86.235 +
  // 0.500 = 86.735.
  EXPECT_EQ(figures.current(st.registry).total_shares, (Decimal<18, 3>::from_double(86.735)));
}

}  // namespace
}  // namespace kestrel::domain
