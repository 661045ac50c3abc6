// kestrel-csv export --journal, read by the real hledger (and ledger where it is
// installed): each fund's value at the NAV of today, to the cent the fund list shows.
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "exchange/cli.h"
#include "exchange/export_fixture.h"

namespace kestrel::exchange {
namespace {

using testing::read_file;
using testing::run_program;
using testing::TestDir;

// The balance report's rows as account -> amount ("$1,851.00"); the total is left out.
std::map<std::string, std::string> balances(const std::string& report) {
  std::map<std::string, std::string> rows;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '-') continue;  // the rule
    const std::size_t gap = line.find("  ", start);
    const std::size_t account = line.find_first_not_of(' ', gap);
    if (gap == std::string::npos || account == std::string::npos) continue;  // the total
    rows[line.substr(account)] = line.substr(start, gap - start);
  }
  return rows;
}

// The fixture's funds as the fund list values them (nav x stored shares, halves away
// from zero), and the cash paid in and out.
const std::map<std::string, std::string> kFixtureValues = {
    {"Assets:Funds:ALPHA___", "$0.03"},      // 2.500 x 0.01 = 0.025
    {"Assets:Funds:BOND____", "$215.76"},    // 10.250 x 21.05 = 215.7625
    {"Assets:Funds:CAFE____", "$0.01"},      // 0.500 x 0.01 = 0.005
    {"Assets:Funds:GROWTH__", "$1,851.00"},  // 150.000 (not the registry's 134.786) x 12.34
    {"Assets:Funds:ZETA____", "$-0.01"},     // -0.500 x 0.01 = -0.005
    {"Assets:Cash", "$-1,553.09"},
};

TEST(Journal, HledgerShowsEachFundsValueToTheCent) {
  if (!testing::on_path("hledger")) GTEST_SKIP() << "hledger is not installed";
  TestDir data, out;
  testing::make_fixture(data.path());
  const testing::Run r =
      run_program({KESTREL_CSV, "export", data.path(), "--journal", "-o", out.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string journal = out.file("kestrel.journal");
  const testing::Run h = run_program({"hledger", "-f", journal, "balance", "--value=end"});
  ASSERT_EQ(h.status, 0) << h.err;
  std::map<std::string, std::string> shown = balances(h.out);
  for (const auto& [account, value] : kFixtureValues)
    EXPECT_EQ(shown[account], value) << account << " in\n" << h.out;
  // Every entry balances exactly: hledger refuses the file otherwise, and says so.
  EXPECT_EQ(h.err, "");
}

TEST(Journal, LedgerReadsItToo) {
  if (!testing::on_path("ledger")) GTEST_SKIP() << "ledger is not installed";
  TestDir data, out;
  testing::make_fixture(data.path());
  ASSERT_EQ(run_program({KESTREL_CSV, "export", data.path(), "--journal", "-o", out.path()}).status,
            0);
  const testing::Run l =
      run_program({"ledger", "-f", out.file("kestrel.journal"), "balance", "--flat", "--market"});
  ASSERT_EQ(l.status, 0) << l.err;
  std::map<std::string, std::string> shown = balances(l.out);
  for (const auto& [account, value] : kFixtureValues)
    EXPECT_EQ(shown[account], value) << account << " in\n" << l.out;
}

// Abbreviations that hledger or ledger could not take as they are: each fund still gets
// a commodity and an account of its own, and its value.
TEST(Journal, AbbreviationsThatCannotBeWrittenAsTheyAre) {
  if (!testing::on_path("hledger")) GTEST_SKIP() << "hledger is not installed";
  TestDir data;
  {
    testing::TestStation st(posix_env(), data.path());
    testing::TestStation::open_or_create(st.accounts);
    int n = 0;
    for (const char* abbrev : {"A;B", "A\"B", "A_B", "$", "X:Y 1", "12", "a\\b", "Q\x9B"}) {
      ++n;
      st.accounts.rec =
          testing::stored_fund("Fund " + std::to_string(n), abbrev, 100 * n, 1000, ' ');
      st.accounts.add();
      ASSERT_EQ(st.accounts.error(), data::kOk) << abbrev;
    }
  }
  testing::FixedClock clock(make_date(2001, 2, 3));
  const std::string dir = data.path();
  const char* argv[] = {"kestrel-csv", "export", dir.c_str(), "--journal", "-o", "-"};
  std::ostringstream o, e;
  ASSERT_EQ(run_cli(6, argv, posix_env(), clock, o, e), 0) << e.str();
  testing::write_file(data.file("kestrel.journal"), o.str());
  const testing::Run h =
      run_program({"hledger", "-f", data.file("kestrel.journal"), "balance", "--value=end"});
  ASSERT_EQ(h.status, 0) << h.err << o.str();
  std::map<std::string, std::string> shown = balances(h.out);
  std::set<std::string> accounts;
  for (const auto& [account, value] : shown)
    if (account.rfind("Assets:Funds:", 0) == 0) accounts.insert(account + " " + value);
  // Fund n holds 1.000 shares at n dollars.
  // An abbreviation used as it is keeps its name; one changed to fit, or taken, gets a
  // number.
  EXPECT_EQ(accounts,
            (std::set<std::string>{"Assets:Funds:A_B~2 $1.00", "Assets:Funds:A_B~3 $2.00",
                                   "Assets:Funds:A_B $3.00", "Assets:Funds:$~2 $4.00",
                                   "Assets:Funds:X_Y_1 $5.00", "Assets:Funds:12 $6.00",
                                   "Assets:Funds:a_b $7.00", "Assets:Funds:Q\xC2\xA2 $8.00"}))
      << o.str();
}

// Transactions that no price can say (no shares, or shares and amount of opposite
// signs) and one without a date still give an entry each that balances exactly.
TEST(Journal, TransactionsWithoutAPriceOrADate) {
  if (!testing::on_path("hledger")) GTEST_SKIP() << "hledger is not installed";
  TestDir data;
  {
    testing::TestStation st(posix_env(), data.path());
    testing::TestStation::open_or_create(st.accounts);
    st.accounts.rec = testing::stored_fund("Odd", "ODD", 1000, -500, ' ');
    st.accounts.add();
    data::Table<data::RegistryRecord> reg(st.service, "ODD");
    testing::TestStation::open_or_create(reg);
    for (const data::RegistryRecord& r : {
             testing::stored_transaction(kNoDate, "Deposit", 1000, 1000, 1000),
             testing::stored_transaction(make_date(1995, 1, 1), "Deposit", 500, 0, 0),
             testing::stored_transaction(make_date(1995, 1, 2), "Deposit", 1000, 1000, -1000),
             testing::stored_transaction(make_date(1995, 1, 3), "Withdraw", 0, 1000, -500),
         }) {
      reg.rec = r;
      reg.add();
      ASSERT_EQ(reg.error(), data::kOk);
    }
  }
  testing::FixedClock clock(make_date(2001, 2, 3));
  const std::string dir = data.path();
  const char* argv[] = {"kestrel-csv", "export", dir.c_str(), "--journal", "-o", "-"};
  std::ostringstream o, e;
  ASSERT_EQ(run_cli(6, argv, posix_env(), clock, o, e), 0) << e.str();
  EXPECT_NE(
      o.str().find("2001-02-03 Deposit | Odd\n    ; the registry gives this transaction no date"),
      std::string::npos)
      << o.str();
  testing::write_file(data.file("kestrel.journal"), o.str());
  const testing::Run h =
      run_program({"hledger", "-f", data.file("kestrel.journal"), "balance", "--value=end"});
  ASSERT_EQ(h.status, 0) << h.err << o.str();
  std::map<std::string, std::string> shown = balances(h.out);
  EXPECT_EQ(shown["Assets:Funds:ODD"], "$-5.00") << h.out;
  EXPECT_EQ(shown["Assets:Cash"], "$-25.00") << h.out;
}

TEST(Journal, PricesAndAdjustmentsAreDatedToday) {
  TestDir data;
  testing::make_fixture(data.path());
  testing::FixedClock clock(make_date(2001, 2, 3));
  const std::string dir = data.path();
  const char* argv[] = {"kestrel-csv", "export", dir.c_str(), "--journal", "-o", "-"};
  std::ostringstream o, e;
  ASSERT_EQ(run_cli(6, argv, posix_env(), clock, o, e), 0) << e.str();
  const std::string j = o.str();
  EXPECT_NE(j.find("\nP 2001-02-03 \"GROWTH__\" $12.34\n"), std::string::npos) << j;
  EXPECT_NE(j.find("\n2001-02-03 Shares as the fund list holds them | Growth, \"Plus\" Fund\n"),
            std::string::npos)
      << j;
  // The deposit whose amount is not shares x NAV is bought at its amount.
  EXPECT_NE(j.find("50.659 \"GROWTH__\" @@ $500.00"), std::string::npos) << j;
}

}  // namespace
}  // namespace kestrel::exchange
