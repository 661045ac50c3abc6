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
    // Deposits 1,500.00 + 215.76, a withdrawal of 200.00, a withdrawal of 0.01: the
    // interest (12.34) and the capital gain (25.00) are income, no cash.
    {"Assets:Cash", "$-1,515.75"},
    {"Income:Interest:GROWTH__", "$-12.34"},
    {"Income:Capital gains:GROWTH__", "$-25.00"},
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
      ASSERT_EQ(st.accounts.add().code(), data::kOk) << abbrev;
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
    EXPECT_EQ(st.accounts.add().code(), data::kOk);
    data::Table<data::RegistryRecord> reg(st.service, "ODD");
    testing::TestStation::open_or_create(reg);
    for (const data::RegistryRecord& r : {
             testing::stored_transaction(kNoDate, "Deposit", 1000, 1000, 1000),
             testing::stored_transaction(make_date(1995, 1, 1), "Deposit", 500, 0, 0),
             testing::stored_transaction(make_date(1995, 1, 2), "Deposit", 1000, 1000, -1000),
             testing::stored_transaction(make_date(1995, 1, 3), "Withdraw", 0, 1000, -500),
         }) {
      reg.rec = r;
      ASSERT_EQ(reg.add().code(), data::kOk);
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

namespace kestrel::exchange {
namespace {

// The journal declares every account and commodity it uses: the strict checks of both
// tools accept it.
TEST(Journal, StrictChecksAcceptIt) {
  if (!testing::on_path("hledger") || !testing::on_path("ledger"))
    GTEST_SKIP() << "hledger or ledger is not installed";
  TestDir data, out;
  testing::make_fixture(data.path());
  ASSERT_EQ(run_program({KESTREL_CSV, "export", data.path(), "--journal", "-o", out.path()}).status,
            0);
  const std::string journal = out.file("kestrel.journal");
  const testing::Run h = run_program({"hledger", "-f", journal, "check", "--strict"});
  EXPECT_EQ(h.status, 0) << h.err;
  const testing::Run l = run_program({"ledger", "--pedantic", "-f", journal, "balance"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.err, "");
}

// The IRR and TWR columns (in percent) of hledger roi's one row.
std::pair<double, double> roi_rates(const std::string& report) {
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| 1 ", 0) != 0) continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '|');)
      if (cell.find('%') != std::string::npos) fields.push_back(cell);
    if (fields.size() == 2) return {std::stod(fields[0]), std::stod(fields[1])};
  }
  ADD_FAILURE() << "no rates in\n" << report;
  return {0, 0};
}

// `returns` beside hledger roi on the exported journal, the deposits and withdrawals as
// the cash flows and the reinvested income as profit. "Steady" keeps one NAV, so that both
// value it alike: the same money-weighted rate and the same time-weighted rate per year
// (hledger's TWR is per year). "Swing" changes its NAV: hledger values every unit at the
// period's end price (the start's value too), where returns values each date at its own
// NAV: over the whole history, where the start holds nothing, the money-weighted rates
// are the same.
TEST(Journal, ReturnsAgreeWithHledgerRoi) {
  if (!testing::on_path("hledger")) GTEST_SKIP() << "hledger is not installed";
  const DayNumber today = make_date(2026, 12, 21);
  TestDir data;
  {
    testing::TestStation st(posix_env(), data.path());
    testing::TestStation::open_or_create(st.accounts);
    const auto add = [&](const char* name, const char* abbrev, std::int64_t nav,
                         const std::vector<data::RegistryRecord>& rows) {
      std::int64_t shares = 0;
      data::Table<data::RegistryRecord> reg(st.service, abbrev);
      testing::TestStation::open_or_create(reg);
      for (const data::RegistryRecord& r : rows) {
        reg.rec = r;
        ASSERT_EQ(reg.add().code(), data::kOk);
        shares += r.shares.units();
      }
      st.accounts.rec = testing::stored_fund(name, abbrev, nav, shares, ' ');
      ASSERT_EQ(st.accounts.add().code(), data::kOk);
    };
    // Thirty transactions 23 days apart from 2024-02-01: deposits, withdrawals,
    // interest and capital gains at 10.00.
    std::vector<data::RegistryRecord> steady, swing;
    const char* kinds[] = {"Deposit", "Interest", "Deposit", "Withdraw", "Capital Gain"};
    for (int i = 0; i < 30; ++i) {
      const char* kind = kinds[i % 5];
      const std::int64_t cents = (std::string(kind) == "Withdraw" ? -1 : 1) * (5000 + 3700 * i);
      steady.push_back(
          testing::stored_transaction(make_date(2024, 2, 1) + 23 * i, kind, cents, 1000, cents));
    }
    // Twelve at NAVs from 8.00 up and down to 14.00.
    for (int i = 0; i < 12; ++i) {
      const std::int64_t nav = 800 + (i * 137) % 600;
      const char* kind = kinds[i % 5];
      const std::int64_t cents = (std::string(kind) == "Withdraw" ? -1 : 1) * (20000 + 1500 * i);
      const std::int64_t shares = cents * 1000 / nav;  // whole thousandths: the @@ price
      swing.push_back(
          testing::stored_transaction(make_date(2024, 6, 15) + 51 * i, kind, cents, nav, shares));
    }
    add("Steady", "STEADY", 1000, steady);
    add("Swing", "SWING", 1175, swing);
  }
  testing::FixedClock clock(today);
  const std::string dir = data.path();
  std::ostringstream journal, e;
  {
    const char* argv[] = {"kestrel-csv", "export", dir.c_str(), "--journal", "-o", "-"};
    ASSERT_EQ(run_cli(6, argv, posix_env(), clock, journal, e), 0) << e.str();
  }
  testing::write_file(data.file("kestrel.journal"), journal.str());
  for (const char* from : {"", "2025-03-01"}) {
    SCOPED_TRACE(std::string("from ") + from);
    std::ostringstream csv;
    std::vector<std::string> args = {"kestrel-csv", "returns", dir};
    if (*from) args.insert(args.end(), {"--from", from});
    std::vector<const char*> argv;
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    ASSERT_EQ(run_cli(static_cast<int>(argv.size()), argv.data(), posix_env(), clock, csv, e), 0)
        << e.str();
    // Rows: header, Steady, Swing, All funds; the last three fields are the rates.
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream in(csv.str());
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line.substr(0, line.find('\r')));
      for (std::string f; std::getline(cells, f, ',');)
        fields.push_back(f);
      if (fields.size() == 12) rows[fields[0].empty() ? "ALL" : fields[0]] = fields;
    }
    const struct {
      const char* row;
      const char* investment;
      const char* income;
      bool one_nav;  // every unit valued alike by both
    } kChecks[] = {
        {"STEADY", "Assets:Funds:STEADY", "Income:.*:STEADY", true},
        {"SWING", "Assets:Funds:SWING", "Income:.*:SWING", false},
        {"ALL", "Assets:Funds", "Income", false},
    };
    for (const auto& c : kChecks) {
      SCOPED_TRACE(c.row);
      ASSERT_EQ(rows.count(c.row), 1u) << csv.str();
      std::vector<std::string> cmd = {"hledger",
                                      "-f",
                                      data.file("kestrel.journal"),
                                      "roi",
                                      std::string("--investment=") + c.investment,
                                      std::string("--profit-loss=") + c.income,
                                      "--value=end",
                                      "-e",
                                      "2026-12-22"};
      if (*from) cmd.insert(cmd.end(), {"-b", from});
      const testing::Run h = run_program(cmd);
      ASSERT_EQ(h.status, 0) << h.err;
      const auto [irr, twr] = roi_rates(h.out);
      const std::vector<std::string>& f = rows[c.row];
      // hledger values a start within the history at the end's prices too.
      if (c.one_nav || !*from) {
        EXPECT_NEAR(std::stod(f[9]), irr, 0.01) << csv.str() << h.out;
      }
      if (c.one_nav) {
        EXPECT_NEAR(std::stod(f[11]), twr, 0.01) << csv.str() << h.out;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::exchange
