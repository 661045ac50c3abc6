// kestrel-csv import: the rows it refuses (and then writes nothing), the figures it stores
// beside those of the transaction form, new funds, dates, funds.csv, and what the import
// leaves in each fund.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/cp437.h"
#include "data/fault_env.h"
#include "exchange/export.h"
#include "exchange/import_fixture.h"
#include "exchange/import_values.h"
#include "harness/station_run.h"
#include "registry/registry.h"

namespace kestrel::exchange {
namespace {

using testing::ImportDir;
using testing::kTransactionsHeader;

const std::string kUp(1, static_cast<char>(kArrowUp));
const std::string kDown(1, static_cast<char>(kArrowDown));
const DayNumber kToday = make_date(1992, 9, 30);  // the fixture's clock

// A directory with the fund Growth (GROWTH__, NAV 12.00, marker blank, 5 shares as
// stored) and one transaction in its registry.
struct GrowthDir : ImportDir {
  GrowthDir() {
    add_fund("Growth", "GROWTH__", 12.0);
    station.accounts.rec.up_or_down = " ";
    station.accounts.rec.shares = Decimal<13, 3>::from_units(5000);
    EXPECT_EQ(station.accounts.rewrite().code(), data::kOk);
    auto& r = registry("GROWTH__");
    r.rec = testing::transaction(make_date(1992, 1, 15), 100.0);  // 10.000 shares
    EXPECT_EQ(r.add().code(), data::kOk);
    EXPECT_EQ(r.close().code(), data::kOk);
  }
};

// Every bad row is reported as FILE:LINE: column: reason, and nothing is written: the
// files of the directory keep their bytes.
TEST(Import, BadRowsAreEachReportedAndNothingIsWritten) {
  struct Case {
    const char* row;
    std::vector<std::string> problems;  // "column: reason", one per problem of the row
  };
  const Case cases[] = {
      {"GROWTH__,Growth,1992-09-01,Deposit,100.00,10.00,", {}},  // a good row among them
      {"GROWTH__,,1992-02-30,Deposit,100,10,",
       {"date: 1992-02-30: not a date (YYYY-MM-DD or MM/DD/YY, 1801 to 2099)"}},
      {"GROWTH__,,13/01/92,Deposit,100,10,",
       {"date: 13/01/92: not a date (YYYY-MM-DD or MM/DD/YY, 1801 to 2099)"}},
      {"GROWTH__,,,Deposit,100,10,", {"date: empty"}},
      {"GROWTH__,,1992-09-01,Buy,100,10,",
       {"action: Buy: not an action (Deposit, Withdraw, Interest or Capital Gain)"}},
      {"GROWTH__,,1992-09-01,Deposit,1000000000.00,10,",
       {"amount: 1000000000.00: beyond the field (at most 9 digits before the point)"}},
      {"GROWTH__,,1992-09-01,Deposit,10.005,10,", {"amount: 10.005: more than 2 decimals"}},
      {"GROWTH__,,1992-09-01,Deposit,1e3,10,",
       {"amount: 1e3: not a number (digits with an optional sign and point)"}},
      {"GROWTH__,,1992-09-01,Deposit,\"1,000.00\",10,",
       {"amount: 1,000.00: not a number (digits with an optional sign and point)"}},
      {"GROWTH__,,1992-09-01,Deposit,,10,", {"amount: empty"}},
      {"GROWTH__,,1992-09-01,Deposit,0.00,10,", {"amount: 0 (a transaction needs an amount)"}},
      {"GROWTH__,,1992-09-01,Deposit,100,100000.00,",
       {"nav: 100000.00: beyond the field (at most 5 digits before the point)"}},
      {"GROWTH__,,1992-09-01,Deposit,100,-5,", {"nav: negative"}},
      {"GROWTH__,,1992-09-01,Deposit,100,,1.0001", {"shares: 1.0001: more than 3 decimals"}},
      {"GROWTH__,,1992-09-01,Deposit,100,,1000000.000",
       {"shares: 1000000.000: beyond the field (at most 6 digits before the point)"}},
      {"GROWTH__,,1992-09-01,Deposit,100,,",
       {"shares: nav and shares both empty: one of them gives the other"}},
      {"GROWTH__,,1992-09-01,Deposit,100,,0", {"shares: 0 (a transaction needs shares)"}},
      {"GROWTH__,,1992-09-01,Deposit,999999999.99,0.01,",
       {"shares: amount / nav is beyond the field"}},
      {"GROWTH__,,1992-09-01,Deposit,0.01,9999.99,",
       {"shares: amount / nav is 0.000 (a transaction needs shares)"}},
      {"GROWTH__,,1992-09-01,Deposit,100,,0.00001", {"shares: 0.00001: more than 3 decimals"}},
      {"NOSUCH,,1992-09-01,Deposit,100,10,",
       {"abbreviation: no fund has it, and the row gives no name to create one"}},
      {",Growth,1992-09-01,Deposit,100,10,", {"abbreviation: empty"}},
      {"TOOLONGAB,Long,1992-09-01,Deposit,100,10,", {"abbreviation: longer than 8 characters"}},
      {"accounts,Own,1992-09-01,Deposit,100,10,",
       {"abbreviation: accounts cannot name a fund's registry file (it is a file of the "
        "program's own)"}},
      {"NEWF,New Fund,1992-09-01,Deposit,100,10,", {}},
      {"newf,Another Fund,1992-09-02,Deposit,100,10,",
       {"name: line 26 creates the fund NEWF____ under another name"}},
      {"LONGNAME,A name of more than thirty characters,1992-09-01,Deposit,100,10,",
       {"name: longer than 30 characters"}},
      {"GROWTH__,Growth,1992-09-01", {"row: 3 fields where the header has 7"}},
      {"GROWTH__,\"Gr\"owth,1992-09-01,Deposit,100,10,",
       {"name: text after the closing quote of a field"}},
      {"GROWTH__,,1992-13-01,Sell,100,10,",
       {"date: 1992-13-01: not a date (YYYY-MM-DD or MM/DD/YY, 1801 to 2099)",
        "action: Sell: not an action (Deposit, Withdraw, Interest or Capital Gain)"}},
      // Text the program cannot store as it is, never changed into something else.
      {"EURO,\xE2\x82\xACuro,1992-09-01,Deposit,100,10,",
       {"name: holds U+20AC, which the program's character set (code page 437) does not "
        "have"}},
      {"TAB,a\tb,1992-09-01,Deposit,100,10,", {"name: holds a control character (U+0009)"}},
      {"LATIN,caf\xE9,1992-09-01,Deposit,100,10,", {"name: not UTF-8"}},
      // Only the shortest form is UTF-8: overlong forms of 'A' and '/', a surrogate and a
      // value beyond U+10FFFF are not.
      {"OVER,X\xC1\x81Y,1992-09-01,Deposit,100,10,", {"name: not UTF-8"}},
      {"OVER3,X\xE0\x81\x81Y,1992-09-01,Deposit,100,10,", {"name: not UTF-8"}},
      {"a\xC0\xAF"
       "b,Slash,1992-09-01,Deposit,100,10,",
       {"abbreviation: not UTF-8"}},
      {"HALF,\xED\xA0\x80,1992-09-01,Deposit,100,10,", {"name: not UTF-8"}},
      {"BEYOND,\xF4\x90\x80\x80,1992-09-01,Deposit,100,10,", {"name: not UTF-8"}},
      {"SMILE,\xE2\x98\xBA,1992-09-01,Deposit,100,10,",
       {"name: holds U+263A, which the program stores as a control code"}},
      {"a/b,Slash,1992-09-01,Deposit,100,10,",
       {"abbreviation: a/b_____ cannot name a fund's registry file (a file name holds no '/')"}},
      // The form's fields take no sign: only a withdrawal's figures are negative.
      {"GROWTH__,,1992-09-01,Deposit,-100,10,",
       {"amount: negative for Deposit (only a withdrawal is)"}},
      {"GROWTH__,,1992-09-01,Interest,10,1,-5",
       {"shares: negative for Interest (only a withdrawal's are)"}},
      // Figures the record holds but the transaction form cannot show, and so could not
      // save again: the form's limits hold (the most it shows is taken).
      {"GROWTH__,,1992-09-01,Deposit,10000000.00,1000.00,",
       {"amount: beyond the transaction form's field (at most 9,999,999.99)"}},
      {"GROWTH__,,1992-09-01,Deposit,100,10000.00,",
       {"nav: beyond the transaction form's field (at most 9,999.99)"}},
      {"GROWTH__,,1992-09-01,Deposit,150000.00,1.00,",
       {"shares: beyond the transaction form's field (at most 99,999.999)"}},
      {"GROWTH__,,1992-09-01,Withdraw,100000.00,1.00,100000.000",
       {"shares: beyond the transaction form's field (at most 99,999.999)"}},
      {"GROWTH__,,1992-09-01,Deposit,9999999.99,9999.99,", {}},
      {"GROWTH__,,1992-09-01,Withdraw,99999.99,1.00,", {}},
      // Last: the line break inside its quotes makes the row two lines of the file.
      {"MULTI,\"multi\nline\",1992-09-01,Deposit,100,10,",
       {"name: holds a control character (U+000A)"}},
  };
  GrowthDir d;
  const auto before = d.files();
  std::string text = kTransactionsHeader;
  std::string want;
  const std::string file = d.inputs.file("in.csv");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    text += std::string(cases[i].row) + "\r\n";
    for (const std::string& p : cases[i].problems)
      want += file + ":" + std::to_string(i + 2) + ": " + p + "\n";
  }
  want += "kestrel-csv: " + file + ": nothing imported\n";
  const testing::ImportRun r = d.import(text);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(d.files(), before);
}

// The disk full while the import writes a fund's transactions, in bulk (no station has the
// registry open) or through the update sequence (a station has): DISK FULL with the host's
// reason, nothing of the fund's transactions written, and the same import writes them
// once there is room.
TEST(Import, AFullDiskIsSaidAsSuchAndTheImportCanBeMadeAgain) {
  for (const bool shared : {false, true}) {
    ImportDir d;
    d.add_fund("Growth", "GROWTH__", 10.0);
    (void)d.registry("GROWTH__");
    if (!shared) (void)d.station.registry.close();
    const auto before = d.files();
    const std::string text =
        std::string(kTransactionsHeader) + "GROWTH__,Growth,1992-09-01,Deposit,100,10,\r\n";
    testing::FaultEnv full;
    full.fail_write_errno = ENOSPC;
    full.fail_write_at = 1;  // every write
    const testing::ImportRun r = d.import(text, "in.csv", full);
    EXPECT_EQ(r.status, 1) << shared;
    EXPECT_NE(r.err.find("DISK FULL"), std::string::npos) << shared << r.err;
    EXPECT_EQ(r.err.find("INPUT/OUTPUT ERROR"), std::string::npos) << shared << r.err;
    EXPECT_TRUE(d.files() == before) << shared;
    const testing::ImportRun again = d.import(text);
    EXPECT_EQ(again.status, 0) << shared << again.err;
    EXPECT_EQ(d.registry("GROWTH__").state().records, 1u) << shared;
  }
}

// The disk full while the import writes a funds.csv's new funds into ACCOUNTS, in bulk (no
// station has it open) or through the update sequence (a station has): DISK FULL, no new
// fund written, and the same import writes them once there is room.
TEST(Import, AFullDiskWhileFundsAreAddedLeavesNoneOfThem) {
  for (const bool shared : {false, true}) {
    ImportDir d;
    d.add_fund("Growth", "GROWTH__", 10.0);
    if (!shared) (void)d.station.accounts.close();
    const std::string text =
        "name,abbreviation,nav\r\nIncome,INCOME__,5.00\r\nBonds,BONDS___,7\r\n";
    testing::FaultEnv full;
    full.fail_write_errno = ENOSPC;
    full.fail_write_at = 1;  // every write
    const testing::ImportRun r = d.import(text, "funds.csv", full);
    EXPECT_EQ(r.status, 1) << shared;
    EXPECT_NE(r.err.find("DISK FULL"), std::string::npos) << shared << r.err;
    if (!shared) {
      EXPECT_NE(r.err.find("; none of the file's new funds were added\n"), std::string::npos)
          << r.err;
    }
    if (d.station.accounts.is_open()) (void)d.station.accounts.close();
    testing::TestStation::open_recovering(d.station.accounts);
    EXPECT_EQ(d.station.accounts.state().records, 1u) << shared;
    if (!shared) (void)d.station.accounts.close();
    const testing::ImportRun again = d.import(text, "funds.csv");
    EXPECT_EQ(again.status, 0) << shared << again.err;
    EXPECT_EQ(d.stored_fund("BONDS___").nav.units(), 700) << shared;
  }
}

// The import file read in pieces: a read error anywhere in it, at its start or far into a
// long file, is said as it is, and nothing is written, whatever rows came before it.
TEST(Import, AReadErrorInTheFileIsSaidAndNothingIsWritten) {
  std::string text = kTransactionsHeader;
  for (int i = 0; i < 20000; ++i)
    text += "NEWF,New Fund,1992-09-01,Deposit," + std::to_string(100 + i) + ",10,\r\n";
  ASSERT_GT(text.size(), 3u * 256 * 1024);
  for (const std::uint64_t from : {std::uint64_t{0}, std::uint64_t{700 * 1024}}) {
    GrowthDir d;
    const auto before = d.files();
    testing::FaultEnv bad;
    bad.fail_read_suffix = "in.csv";
    bad.fail_read_from = from;
    const testing::ImportRun r = d.import(text, "in.csv", bad);
    EXPECT_EQ(r.status, 1) << from;
    EXPECT_EQ(r.err,
              "kestrel-csv: " + d.inputs.file("in.csv") + ": " + data::os_error_text(EIO) + "\n")
        << from;
    EXPECT_TRUE(d.files() == before) << from;
  }
}

TEST(Import, BadHeadersAndTooManyBadRows) {
  GrowthDir d;
  const auto before = d.files();
  const std::string file = d.inputs.file("in.csv");
  const std::pair<std::string, std::vector<std::string>> headers[] = {
      {"abbreviation,name,date,action,amount,shares\r\n", {"1: nav: missing from the header"}},
      {"abbreviation,name,date,action,amount,nav,shares,memo\r\n",
       {"1: memo: not a column of transactions.csv (abbreviation, name, date, action, amount, "
        "nav, shares)"}},
      {"abbreviation,name,DATE,action,amount,nav,shares,date\r\n",
       {"1: date: given twice in the header"}},
      {"name,nav\r\n", {"1: abbreviation: missing from the header"}},
      {"name,abbreviation,nav,price\r\n",
       {"1: price: not a column of funds.csv (name, abbreviation, nav, marker, shares, value)"}},
      // A file that is not text: its bytes never reach the terminal as they are.
      {"name,abbreviation,nav,\x7F"
       "ELF\x1B[2J\x9B\r\n",
       {"1: \\x7FELF\\x1B[2J\\x9B: not a column of funds.csv (name, abbreviation, nav, marker, "
        "shares, value)"}},
  };
  for (const auto& [header, problems] : headers) {
    std::string want;
    for (const std::string& p : problems)
      want += file + ":" + p + "\n";
    want += "kestrel-csv: " + file + ": nothing imported\n";
    const testing::ImportRun r = d.import(header + "GROWTH__,Growth,1992-09-01,Deposit,1,1,\r\n");
    EXPECT_EQ(r.status, 1) << header;
    EXPECT_EQ(r.err, want) << header;
  }
  {
    const testing::ImportRun r = d.import("");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, file + ":1: header: the file is empty (no header)\nkestrel-csv: " + file +
                         ": nothing imported\n");
  }
  // Fifty problems are listed, the rest counted.
  std::string text = kTransactionsHeader;
  for (int i = 0; i < 60; ++i)
    text += "GROWTH__,Growth,1992-09-01,Deposit,1,1\r\n";
  const testing::ImportRun r = d.import(text);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  ASSERT_EQ(lines.size(), 52u) << r.err;
  EXPECT_EQ(lines[0], file + ":2: row: 6 fields where the header has 7");
  EXPECT_EQ(lines[49], file + ":51: row: 6 fields where the header has 7");
  EXPECT_EQ(lines[50], file + ": 10 more not shown");
  EXPECT_EQ(lines[51], "kestrel-csv: " + file + ": nothing imported");
  // A file that is not there.
  ImportOptions o;
  o.directory = d.data.path();
  o.file = d.inputs.file("missing.csv");
  std::ostringstream err;
  EXPECT_EQ(run_import(posix_env(), o, err), 1);
  EXPECT_EQ(err.str(), "kestrel-csv: " + o.file + ": No such file or directory\n");
  EXPECT_EQ(d.files(), before);
}

// A station with the fund Growth and its registry open: the transaction form typed as a
// user types it.
struct FormRun : testing::StationRun {
  FormRun() {
    testing::TestStation::open_or_create(st.accounts);
    add_fund("Growth", "GROWTH__", 12.0);
    st.registry.set_name("GROWTH__");
    testing::TestStation::open_or_create(st.registry);
  }
  data::RegistryRecord add(const char* date, char action, const char* amount, const char* nav,
                           const char* shares) {
    keyboard.type(keys::kCtrlHome);
    keyboard.type(date);
    keyboard.type(keys::kEnter);
    keyboard.type(static_cast<keys::Key>(action));
    keyboard.type(keys::kEnter);
    for (const char* v : {amount, nav, shares}) {
      keyboard.type(v);
      keyboard.type(keys::kEnter);
    }
    EXPECT_EQ(st.accounts.read(1).code(), data::kOk);
    (void)st.registry.clear();
    (void)st.registry.read(0);
    st.form_action = Request::kAdd;
    REG_UP(st);
    EXPECT_EQ(st.form_action, Request::kDone);
    EXPECT_EQ(st.registry.read(1).code(), data::kOk);
    return st.registry.rec;
  }
};

// The figures stored: the shares worked out from the amount and the NAV, or the NAV from
// the amount and the shares, exactly and as the transaction form works them out; a
// withdrawal stored negative whatever sign it was given.
TEST(Import, FiguresAreWorkedOutAsTheTransactionFormWorksThemOut) {
  struct Case {
    const char* action;  // as the file gives it
    const char *amount, *nav, *shares;
    std::int64_t cents, nav_cents, thousandths;
    bool typed_too;  // the same values typed into the form give the same record
  };
  const Case cases[] = {
      {"Deposit", "1000", "12.34", "", 100000, 1234, 81037, true},
      {"Deposit", "1000", "", "80", 100000, 1250, 80000, true},
      {"Withdraw", "500", "10", "", -50000, 1000, -50000, true},
      {"Withdraw", "500", "", "50", -50000, 1000, -50000, true},
      // 15182.80 / 6.40 = 2372.3125 and 3.11 / 0.400 = 7.775: doubles give 2372.312, 7.77.
      {"Deposit", "15182.80", "6.40", "", 1518280, 640, 2372313, true},
      {"Interest", "3.11", "", ".4", 311, 778, 400, true},
      {"Capital Gain", "9999999.99", "9999.99", "", 999999999, 999999, 1000001, true},
      // Signs as written: a withdrawal negative anyway; NAV 0 is no NAV.
      {"withdraw", "-500.00", "", "-50.000", -50000, 1000, -50000, false},
      {"WITHDRAW", "-500", "10", "", -50000, 1000, -50000, false},
      {"Deposit", "100", "0", "4", 10000, 2500, 4000, false},
      // Both given: both stored as written (a file exported with them comes back equal).
      {"Deposit", "1000", "12.34", "80.000", 100000, 1234, 80000, false},
      {"Withdraw", "1000", "12.34", "80", -100000, 1234, -80000, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.action) + " " + c.amount + " " + c.nav + " " + c.shares;
    ImportDir d;
    d.add_fund("Growth", "GROWTH__", 12.0);
    const testing::ImportRun r =
        d.import(std::string(kTransactionsHeader) + "GROWTH__,Growth,1992-09-01," + c.action + "," +
                 c.amount + "," + c.nav + "," + c.shares + "\r\n");
    ASSERT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(r.err, "") << what;
    const auto t = d.transactions("GROWTH__");
    ASSERT_EQ(t.size(), 1u) << what;
    EXPECT_EQ(t[0].date, make_date(1992, 9, 1)) << what;
    EXPECT_EQ(t[0].transaction.units(), c.cents) << what;
    EXPECT_EQ(t[0].nav.units(), c.nav_cents) << what;
    EXPECT_EQ(t[0].shares.units(), c.thousandths) << what;
    EXPECT_EQ(to_upper(t[0].action.clipped()), to_upper(c.action)) << what;
    if (c.typed_too) {
      FormRun f;
      EXPECT_EQ(f.add("9/01/92", c.action[0], c.amount, c.nav, c.shares), t[0]) << what;
    }
  }
}

// A fund the file names that does not exist is created as the fund form creates one: the
// abbreviation fixed (8 characters, blanks and periods '_', case kept), the name in code
// page 437, marker blank; then its transactions set the NAV and the shares.
TEST(Import, ANewFundIsCreatedWithItsAbbreviationFixed) {
  ImportDir d;
  const testing::ImportRun r =
      d.import(std::string(kTransactionsHeader) +
               " my.f d ,\"Fonds \xC3\xA9t\xC3\xA9\",1992-09-01,Deposit,100.00,10.00,\r\n"
               "my.f d,,1992-09-02,Deposit,50.00,,4\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const data::AccountRecord f = d.stored_fund("my_f_d__");
  EXPECT_EQ(f.abbreviation.view(), "my_f_d__");
  EXPECT_EQ(f.name.clipped(), "Fonds \x82t\x82");
  EXPECT_EQ(f.nav.units(), 1000);       // the first transaction of the registry set it
  EXPECT_EQ(f.up_or_down.view(), "=");  // the second kept it
  EXPECT_EQ(f.shares.units(), 14000);
  EXPECT_TRUE(std::filesystem::exists(d.data.file("my_f_d__.DAT")));
  EXPECT_EQ(d.transactions("my_f_d__").size(), 2u);
}

// The file named on the command line is the user's own: a link to it is followed (only
// the files of the data directory never are).
TEST(Import, TheImportFileMayBeALink) {
  ImportDir d;
  const std::string real = d.inputs.file("real.csv");
  std::ofstream(real, std::ios::binary)
      << kTransactionsHeader << "LINKED__,Linked,1992-09-01,Deposit,100.00,10.00,\r\n";
  std::filesystem::create_symlink(real, d.inputs.file("in.csv"));
  exchange::ImportOptions o;
  o.directory = d.data.path();
  o.file = d.inputs.file("in.csv");
  o.clock = &d.clock;
  std::ostringstream err;
  EXPECT_EQ(exchange::run_import(posix_env(), o, err), 0) << err.str();
  EXPECT_EQ(d.transactions("LINKED__").size(), 1u);
}

// Dates as YYYY-MM-DD or as the date field reads them; a two-digit year lies in the window
// from 80 years before today to 19 after it.
TEST(Import, DatesAreReadBothWays) {
  const std::pair<const char*, DayNumber> cases[] = {
      {"1992-09-30", make_date(1992, 9, 30)},
      {"9/30/92", make_date(1992, 9, 30)},
      {" 09/30/1992 ", make_date(1992, 9, 30)},
      {"1801-01-01", make_date(1801, 1, 1)},
      {"2099-12-31", make_date(2099, 12, 31)},
      {"1/5/05", make_date(2005, 1, 5)},
      {"12/21/26", make_date(2026, 12, 21)},
      {"1/1/46", make_date(1946, 1, 1)},
      {"1/1/45", make_date(2045, 1, 1)},
      {"2000-2-29", make_date(2000, 2, 29)},
      {"1800-12-31", kNoDate},
      {"2100-01-01", kNoDate},
      {"1992-09-30x", kNoDate},
      {"1992-9", kNoDate},
      {"19920930", kNoDate},
      {"1900-02-29", kNoDate},
  };
  for (const auto& [text, day] : cases) {
    std::string why;
    EXPECT_EQ(read_date(text, make_date(2026, 12, 21), &why).value_or(kNoDate), day) << text;
  }
  ImportDir d;
  d.add_fund("Growth", "GROWTH__", 12.0);
  ASSERT_EQ(d.import(std::string(kTransactionsHeader) +
                     "GROWTH__,,1992-09-03,Deposit,10,10,\r\nGROWTH__,,9/3/92,Deposit,20,10,\r\n")
                .status,
            0);
  const auto t = d.transactions("GROWTH__");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].date, make_date(1992, 9, 3));
  EXPECT_EQ(t[1].date, make_date(1992, 9, 3));
}

// funds.csv: a new abbreviation adds a fund with its NAV (marker blank, no shares, no
// registry yet); one that exists has its NAV set as the NAV window sets it, the marker
// following; an empty NAV leaves the fund alone. A file without a marker or shares column
// leaves those as the NAV makes them.
TEST(Import, FundsCsvAddsFundsAndSetsNavs) {
  ImportDir d;
  d.add_fund("Growth", "GROWTH__", 12.0);
  d.add_fund("Income", "INCOME__", 10.0);
  d.add_fund("Steady", "STEADY__", 5.0);
  d.add_fund("Blank", "BLANK___", 8.0);
  for (const char* a : {"GROWTH__", "INCOME__", "STEADY__", "BLANK___"}) {
    d.station.accounts.rec.abbreviation = a;
    EXPECT_EQ(d.station.accounts.read_by_key(data::AccountRecord::kAbbrevKey).code(), data::kOk);
    d.station.accounts.rec.up_or_down = "x";
    d.station.accounts.rec.shares = Decimal<13, 3>::from_units(1234);
    EXPECT_EQ(d.station.accounts.rewrite().code(), data::kOk);
  }
  {
    // A bad file first: nothing of it is written.
    const auto before = d.files();
    const testing::ImportRun r = d.import(
        "name,abbreviation,nav\r\nGrowth,GROWTH__,1\r\nAgain,growth__,2\r\nNeg,NEG,-1\r\n"
        ",NONAME,1\r\nBig,BIG,100000\r\nWide,WIDE,10000.00\r\n");
    const std::string f = d.inputs.file("in.csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, f + ":3: abbreviation: line 2 has it already\n" + f + ":4: nav: negative\n" +
                         f +
                         ":5: abbreviation: no fund has it, and the row gives no name to create "
                         "one\n" +
                         f +
                         ":6: nav: 100000: beyond the field (at most 5 digits before the "
                         "point)\n" +
                         f + ":7: nav: beyond the NAV field (at most 9,999.99)\nkestrel-csv: " + f +
                         ": nothing imported\n");
    EXPECT_EQ(d.files(), before);
  }
  const testing::ImportRun r = d.import(
      "nav,Name,abbreviation\r\n"
      "12.50,Growth,GROWTH__\r\n"
      "9.00,Renamed,income__\r\n"
      "5,Steady,STEADY__\r\n"
      ",Blank,BLANK___\r\n"
      "7.25,New \xC3\xA9,new.one\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  struct Want {
    const char* abbreviation;
    const char* name;
    std::int64_t nav_cents;
    std::string marker;
  };
  const Want wants[] = {{"GROWTH__", "Growth", 1250, kUp},
                        {"INCOME__", "Income", 900, kDown},
                        {"STEADY__", "Steady", 500, "="},
                        {"BLANK___", "Blank", 800, "x"},
                        {"new_one_", "New \x82", 725, " "}};
  for (const Want& w : wants) {
    const data::AccountRecord f = d.stored_fund(w.abbreviation);
    EXPECT_EQ(f.name.clipped(), w.name) << w.abbreviation;
    EXPECT_EQ(f.nav.units(), w.nav_cents) << w.abbreviation;
    EXPECT_EQ(f.up_or_down.view(), w.marker) << w.abbreviation;
    EXPECT_EQ(f.shares.units(), w.marker == " " ? 0 : 1234) << w.abbreviation;
  }
  EXPECT_FALSE(std::filesystem::exists(d.data.file("new_one_.DAT")));
}

// The export's funds.csv puts a fund back as it was: the marker and the shares as the file
// gives them (an empty marker is a blank one; empty shares leave them), the value read
// past; a marker that is none of the four is a bad row.
TEST(Import, FundsCsvWithTheExportsColumnsRestoresMarkerAndShares) {
  ImportDir d;
  d.add_fund("Growth", "GROWTH__", 12.0);
  d.add_fund("Blank", "BLANK___", 8.0);
  {
    const auto before = d.files();
    const testing::ImportRun r =
        d.import("name,abbreviation,nav,marker,shares,value\r\nGrowth,GROWTH__,1,x,,\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(":2: marker: x: not up, down, = or empty"), std::string::npos) << r.err;
    EXPECT_EQ(d.files(), before);
  }
  const testing::ImportRun r = d.import(
      "nav,Name,abbreviation,value,marker,shares\r\n"
      "12.50,Growth,GROWTH__,1,UP,1\r\n"
      ",Blank,BLANK___,,,\r\n"
      "7.25,New,new.one,99,down,3.5\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  struct Want {
    const char* abbreviation;
    std::int64_t nav_cents;
    std::string marker;
    std::int64_t thousandths;
  };
  const Want wants[] = {
      {"GROWTH__", 1250, kUp, 1000}, {"BLANK___", 800, " ", 0}, {"new_one_", 725, kDown, 3500}};
  for (const Want& w : wants) {
    const data::AccountRecord f = d.stored_fund(w.abbreviation);
    EXPECT_EQ(f.nav.units(), w.nav_cents) << w.abbreviation;
    EXPECT_EQ(f.up_or_down.view(), w.marker) << w.abbreviation;
    EXPECT_EQ(f.shares.units(), w.thousandths) << w.abbreviation;
  }
}

// What the import leaves in a fund, as the form and the registry browser leave it: a
// transaction dated today, or the first of the registry, sets the NAV; the marker follows
// the NAV at every transaction; the shares are the registry's total. In bulk (no station
// has the registry open) and through the update sequence (one has).
TEST(Import, TheFundsNavMarkerAndSharesFollowItsTransactions) {
  struct Case {
    const char* what;
    bool first;  // the fund is new: its registry has no transactions yet
    std::vector<std::pair<DayNumber, const char*>> rows;  // date, NAV
    std::int64_t nav_cents;
    std::string marker;
  };
  const DayNumber earlier = make_date(1992, 9, 1);
  const Case cases[] = {
      {"first of a registry, dated earlier", true, {{earlier, "10"}}, 1000, kUp},
      {"first, then one dated earlier", true, {{earlier, "10"}, {earlier, "11"}}, 1000, "="},
      {"dated today", false, {{kToday, "11"}}, 1100, kDown},
      {"dated earlier", false, {{earlier, "11"}}, 1200, "="},
      {"today, then earlier", false, {{kToday, "13"}, {earlier, "9"}}, 1300, "="},
      {"earlier, then today", false, {{earlier, "9"}, {kToday, "13"}}, 1300, kUp},
      {"two of today", false, {{kToday, "13"}, {kToday, "12.50"}}, 1250, kDown},
  };
  for (const bool shared : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (shared ? " (shared)" : " (bulk)");
      GrowthDir d;  // the registry holds 10.000 shares; the fund says 5.000
      std::string text = kTransactionsHeader;
      const char* abbreviation = c.first ? "NEWFUND_" : "GROWTH__";
      std::int64_t shares = c.first ? 0 : 10000;
      for (const auto& [date, nav] : c.rows) {
        const auto ymd = *split_date(date);
        text += std::string(abbreviation) + ",New fund," + std::to_string(ymd.year) + "-" +
                std::to_string(ymd.month) + "-" + std::to_string(ymd.day) + ",Deposit,100," + nav +
                ",1.5\r\n";
        shares += 1500;
      }
      if (shared) {
        if (c.first) {
          d.registry(abbreviation);  // made, and open at this station
        } else {
          d.registry("GROWTH__");
        }
      }
      const testing::ImportRun r = d.import(text);
      ASSERT_EQ(r.status, 0) << what << r.err;
      if (d.station.registry.is_open()) (void)d.station.registry.close();
      const data::AccountRecord f = d.stored_fund(abbreviation);
      EXPECT_EQ(f.nav.units(), c.nav_cents) << what;
      EXPECT_EQ(f.up_or_down.view(), c.marker) << what;
      EXPECT_EQ(f.shares.units(), shares) << what;
    }
  }
}

// What the export writes imports back as it was: the transactions of every fund (figures
// as stored, a withdrawal's signs, shares that are not amount / NAV, transactions of one
// date in their order), into a directory that had nothing, after funds.csv.
TEST(Import, AnExportedDirectoryImportsBackTheSame) {
  ImportDir from;
  from.add_fund("Growth", "GROWTH__", 12.0);
  from.add_fund("Fonds \x82t\x82, \"A\"", "ab_c____", 7.5);
  const auto add = [&](const char* fund, DayNumber date, const char* action, std::int64_t cents,
                       std::int64_t nav_cents, std::int64_t thousandths) {
    auto& r = from.registry(fund);
    r.rec.date = date;
    r.rec.action = action;
    r.rec.transaction = Decimal<11, 2>::from_units(cents);
    r.rec.nav = Decimal<7, 2>::from_units(nav_cents);
    r.rec.shares = Decimal<9, 3>::from_units(thousandths);
    ASSERT_EQ(r.add().code(), data::kOk);
  };
  add("GROWTH__", make_date(1992, 3, 1), "Deposit", 100000, 1234, 80000);
  add("GROWTH__", make_date(1991, 3, 1), "Withdraw", -5000, 1000, -500);
  add("GROWTH__", make_date(1992, 3, 1), "Interest", 1234, 1234, 1000);
  add("ab_c____", make_date(1990, 1, 2), "Capital Gain", 999999999, 999999, 1000001);
  EXPECT_EQ(from.station.registry.close().code(), data::kOk);
  // A marker and stored shares that no transaction makes (the registry browser refreshes
  // the shares only when it is left): funds.csv must bring them back as they are.
  from.station.accounts.rec.abbreviation = "GROWTH__";
  EXPECT_EQ(from.station.accounts.read_by_key(data::AccountRecord::kAbbrevKey).code(), data::kOk);
  from.station.accounts.rec.up_or_down = kDown;
  from.station.accounts.rec.shares = Decimal<13, 3>::from_units(123456);
  ASSERT_EQ(from.station.accounts.rewrite().code(), data::kOk);
  const auto export_to = [](ImportDir& d, const std::string& folder) {
    std::filesystem::create_directory(folder);
    ExportOptions o;
    o.directory = d.data.path();
    o.output = folder;
    std::ostringstream out, err;
    EXPECT_EQ(run_export(posix_env(), d.clock, o, out, err), 0) << err.str();
    std::string both;
    for (const char* file : {kFundsFile, kTransactionsFile}) {
      std::ifstream in(folder + "/" + file, std::ios::binary);
      both += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return both;
  };
  const std::string first = export_to(from, from.inputs.file("out"));
  // Restored as the README says: the transactions first, then the funds over them.
  ImportDir to;
  for (const char* file : {kTransactionsFile, kFundsFile}) {
    std::ifstream in(from.inputs.file("out") + "/" + file, std::ios::binary);
    const testing::ImportRun r = to.import(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_EQ(r.status, 0) << file << r.err;
  }
  EXPECT_EQ(export_to(to, to.inputs.file("out")), first);
  EXPECT_EQ(to.stored_fund("ab_c____").name, from.stored_fund("ab_c____").name);
}

}  // namespace
}  // namespace kestrel::exchange
