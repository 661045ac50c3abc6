#include "domain/transaction_rules.h"

#include <gtest/gtest.h>

#include "domain/fund_names.h"
#include "domain/fund_value.h"

namespace kestrel::domain {
namespace {

// A transaction completed from what was typed: the amount and shares of a withdrawal made
// negative, the shares from the NAV or the NAV from the shares, each rounded once.
TEST(TransactionRules, FiguresAreCompletedExactly) {
  struct Case {
    const char* action;
    double amount, nav, shares;  // as typed: one of nav and shares is 0
    double stored_amount, stored_nav, stored_shares;
  };
  const Case cases[] = {
      {"Deposit", 1000.00, 12.34, 0, 1000.00, 12.34, 81.037},
      {"Withdraw", 1000.00, 12.34, 0, -1000.00, 12.34, -81.037},
      {"Deposit", 15182.80, 6.40, 0, 15182.80, 6.40, 2372.313},
      {"Interest", 100.00, 0, 3.000, 100.00, 33.33, 3.000},
      {"Withdraw", -100.00, 0, 3.000, -100.00, 33.33, -3.000},
      {"Capital Gain", 2.00, 0, 3.000, 2.00, 0.67, 3.000},
  };
  for (const Case& c : cases) {
    data::RegistryRecord r;
    r.action = c.action;
    r.transaction = Amount::from_double(c.amount);
    r.nav = Nav::from_double(c.nav);
    r.shares = TransactionShares::from_double(c.shares);
    sign_amount(r);
    if (!r.nav.is_zero())
      shares_from_nav(r);
    else
      nav_from_shares(r);
    EXPECT_EQ(r.transaction, Amount::from_double(c.stored_amount)) << c.action << c.amount;
    EXPECT_EQ(r.nav, Nav::from_double(c.stored_nav)) << c.action << c.amount;
    EXPECT_EQ(r.shares, TransactionShares::from_double(c.stored_shares)) << c.action << c.amount;
  }
  EXPECT_TRUE(shares_quotient_fits(Amount::from_double(999999.99), Nav::from_double(1.00)));
  EXPECT_FALSE(shares_quotient_fits(Amount::from_double(999999999.99), Nav::from_double(0.01)));
  EXPECT_FALSE(
      nav_quotient_fits(Amount::from_double(999999999.99), TransactionShares::from_double(0.001)));
  EXPECT_TRUE(sets_fund_nav(100, 100, 5));
  EXPECT_TRUE(sets_fund_nav(99, 100, 0));
  EXPECT_FALSE(sets_fund_nav(99, 100, 1));
}

// The value of a holding, exact to the cent: 4.35 x 0.100 is 0.44 (a double gives 0.43).
TEST(TransactionRules, AFundsValueIsRoundedOnce) {
  EXPECT_EQ(fund_value(Decimal<7, 2>::from_double(4.35), Decimal<13, 3>::from_double(0.100)),
            (Decimal<18, 2>::from_double(0.44)));
  EXPECT_EQ(fund_value(Decimal<7, 2>::from_double(12.34), Decimal<18, 3>::from_double(-81.037)),
            (Decimal<18, 2>::from_double(-1000.00)));
}

// The abbreviation as stored, and the registry names that are refused.
TEST(FundNames, AbbreviationsAndTheirRegistryNames) {
  EXPECT_EQ(fixed_abbreviation("A B.c"), "A_B_c___");
  EXPECT_EQ(fixed_abbreviation("ABCDEFGHIJ"), "ABCDEFGH");
  for (const char* refused : {"ACCOUNTS", "accounts", "a/b", "../x"})
    EXPECT_FALSE(registry_name_usable(fixed_abbreviation(refused))) << refused;
  // A stored abbreviation is compared without its trailing blanks.
  EXPECT_FALSE(registry_name_usable("DEFAULT "));
  EXPECT_FALSE(registry_name_usable(std::string_view("AB\0CD", 5)));
  for (const char* usable : {"GROWTH", "DEFAULT", "..", "*"})
    EXPECT_TRUE(registry_name_usable(fixed_abbreviation(usable))) << usable;
  // A fund stored with an abbreviation that is no longer usable keeps it, and gets no other.
  EXPECT_TRUE(abbreviation_refused("ACCOUNTS", std::nullopt));
  EXPECT_FALSE(abbreviation_refused("ACCOUNTS", "ACCOUNTS"));
  EXPECT_TRUE(abbreviation_refused("ACCOUNTS", "GROWTH__"));
  EXPECT_FALSE(abbreviation_refused("GROWTH__", "ACCOUNTS"));
}

}  // namespace
}  // namespace kestrel::domain
