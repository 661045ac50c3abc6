// kestrel-csv import of OFX statements: 1.x (SGML, with and without the end tags of its
// data elements), 2.x (XML) and QFX statements written here; what each transaction kind
// becomes, new and mapped funds, positions and prices, a statement imported twice or
// overlapping the last, the files refused (and nothing written), --skip-held for CSV
// files, and a station browsing the registry meanwhile.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/export.h"
#include "exchange/export_fixture.h"
#include "exchange/import_browsing.h"
#include "exchange/import_fixture.h"
#include "registry/registry_run.h"

namespace kestrel::exchange {
namespace {

using testing::ImportDir;
using testing::kTransactionsHeader;

// ---- writing statements --------------------------------------------------------------------

std::string el(const std::string& tag, const std::string& inner) {
  return "<" + tag + ">" + inner + "</" + tag + ">";
}
std::string secid(const std::string& id) {
  return el("SECID", el("UNIQUEID", id) + el("UNIQUEIDTYPE", "CUSIP"));
}
std::string invtran(const std::string& fitid, const std::string& date) {
  return el("INVTRAN", el("FITID", fitid) + el("DTTRADE", date));
}
std::string buy(const std::string& fitid, const std::string& date, const std::string& sec,
                const std::string& units, const std::string& price, const std::string& total) {
  return el("BUYMF", el("INVBUY", invtran(fitid, date) + secid(sec) + el("UNITS", units) +
                                      el("UNITPRICE", price) + el("TOTAL", total) +
                                      el("SUBACCTSEC", "CASH") + el("SUBACCTFUND", "CASH")) +
                         el("BUYTYPE", "BUY")) +
         "\n";
}
std::string sell(const std::string& fitid, const std::string& date, const std::string& sec,
                 const std::string& units, const std::string& price, const std::string& total) {
  return el("SELLMF", el("INVSELL", invtran(fitid, date) + secid(sec) + el("UNITS", units) +
                                        el("UNITPRICE", price) + el("TOTAL", total) +
                                        el("SUBACCTSEC", "CASH") + el("SUBACCTFUND", "CASH")) +
                          el("SELLTYPE", "SELL")) +
         "\n";
}
std::string reinvest(const std::string& fitid, const std::string& date, const std::string& sec,
                     const std::string& income, const std::string& total, const std::string& units,
                     const std::string& price) {
  return el("REINVEST", invtran(fitid, date) + secid(sec) + el("INCOMETYPE", income) +
                            el("TOTAL", total) + el("SUBACCTSEC", "CASH") + el("UNITS", units) +
                            el("UNITPRICE", price)) +
         "\n";
}
// Transactions that change no registry.
std::string income(const std::string& fitid, const std::string& sec) {
  return el("INCOME", invtran(fitid, "19920820") + secid(sec) + el("INCOMETYPE", "DIV") +
                          el("TOTAL", "7.00") + el("SUBACCTSEC", "CASH") +
                          el("SUBACCTFUND", "CASH")) +
         "\n";
}
std::string cash(const std::string& fitid) {
  return el("INVBANKTRAN",
            el("STMTTRN", el("TRNTYPE", "CREDIT") + el("DTPOSTED", "19920821") +
                              el("TRNAMT", "100.00") + el("FITID", fitid) + el("NAME", "Cash in")) +
                el("SUBACCTFUND", "CASH")) +
         "\n";
}
std::string transfer(const std::string& fitid, const std::string& sec) {
  return el("TRANSFER", invtran(fitid, "19920822") + secid(sec) + el("SUBACCTSEC", "CASH") +
                            el("UNITS", "1.000") + el("TFERACTION", "IN") + el("POSTYPE", "LONG")) +
         "\n";
}
std::string expense(const std::string& fitid, const std::string& sec) {
  return el("INVEXPENSE", invtran(fitid, "19920823") + secid(sec) + el("TOTAL", "-1.00") +
                              el("SUBACCTSEC", "CASH") + el("SUBACCTFUND", "CASH")) +
         "\n";
}
std::string position(const std::string& sec, const std::string& units, const std::string& price,
                     const std::string& date) {
  return el("POSMF", el("INVPOS", secid(sec) + el("HELDINACCT", "CASH") + el("POSTYPE", "LONG") +
                                      el("UNITS", units) + el("UNITPRICE", price) +
                                      el("MKTVAL", "0.00") + el("DTPRICEASOF", date))) +
         "\n";
}
std::string security(const std::string& id, const std::string& name, const std::string& ticker,
                     const std::string& price = "", const std::string& date = "") {
  return el("MFINFO",
            el("SECINFO", secid(id) + el("SECNAME", name) +
                              (ticker.empty() ? "" : el("TICKER", ticker)) +
                              (price.empty() ? "" : el("UNITPRICE", price) + el("DTASOF", date)))) +
         "\n";
}

// The statement's body, every element closed, as 2.x writes it; "@QFX@" marks where a QFX
// file adds its own elements.
std::string body(const std::string& transactions, const std::string& positions,
                 const std::string& securities) {
  const std::string status = el("STATUS", el("CODE", "0") + el("SEVERITY", "INFO"));
  return el("OFX",
            "\n" +
                el("SIGNONMSGSRSV1", el("SONRS", status + el("DTSERVER", "19920930") +
                                                     el("LANGUAGE", "ENG") + "@QFX@")) +
                "\n" +
                el("INVSTMTMSGSRSV1",
                   el("INVSTMTTRNRS",
                      el("TRNUID", "1") + status +
                          el("INVSTMTRS",
                             el("DTASOF", "19920930") + el("CURDEF", "USD") +
                                 el("INVACCTFROM",
                                    el("BROKERID", "example.com") + el("ACCTID", "1")) +
                                 el("INVTRANLIST", el("DTSTART", "19920101") +
                                                       el("DTEND", "19920930") + "\n" +
                                                       transactions) +
                                 (positions.empty() ? "" : el("INVPOSLIST", "\n" + positions))))) +
                "\n" + el("SECLISTMSGSRSV1", el("SECLIST", "\n" + securities)) + "\n") +
         "\n";
}

enum class Format { kSgml, kSgmlClosed, kXml, kQfx };
const char* const kFormatNames[] = {"OFX 1.x without end tags", "OFX 1.x with end tags", "OFX 2.x",
                                    "QFX"};

constexpr const char* kSgmlHeader =
    "OFXHEADER:100\r\nDATA:OFXSGML\r\nVERSION:102\r\nSECURITY:NONE\r\nENCODING:USASCII\r\n"
    "CHARSET:1252\r\nCOMPRESSION:NONE\r\nOLDFILEUID:NONE\r\nNEWFILEUID:NONE\r\n\r\n";
constexpr const char* kXmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<?OFX OFXHEADER=\"200\" VERSION=\"211\" SECURITY=\"NONE\" OLDFILEUID=\"NONE\" "
    "NEWFILEUID=\"NONE\"?>\n";

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// SGML leaves out the end tags of data elements: those that follow text, not a tag (line
// breaks aside).
std::string open_data(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t before = text.find_last_not_of(" \n", i == 0 ? 0 : i - 1);
    if (text.compare(i, 2, "</") == 0 && i > 0 && text[before] != '>') {
      i = text.find('>', i);
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string statement(Format f, const std::string& b) {
  switch (f) {
    case Format::kSgml:
      return kSgmlHeader + open_data(replaced(b, "@QFX@", ""));
    case Format::kSgmlClosed:
      return kSgmlHeader + replaced(b, "@QFX@", "");
    case Format::kXml:
      return kXmlHeader + replaced(b, "@QFX@", "");
    case Format::kQfx:
      return kSgmlHeader +
             open_data(
                 replaced(b, "@QFX@", "<INTU.BID>3000</INTU.BID><INTU.USERID>me</INTU.USERID>"));
  }
  return {};
}

// ---- the directory ---------------------------------------------------------------------------

// Growth (GROWTH__, NAV 12.00) with one deposit; Income (INCOME__, NAV 9.00) with no
// registry yet.
struct FundsDir : ImportDir {
  FundsDir() {
    add_fund("Growth", "GROWTH__", 12.0);
    add_fund("Income", "INCOME__", 9.0);
    auto& r = registry("GROWTH__");
    r.rec.date = make_date(1992, 1, 15);
    r.rec.action = "Deposit";
    r.rec.transaction = Decimal<11, 2>::from_units(10000);
    r.rec.nav = Decimal<7, 2>::from_units(1000);
    r.rec.shares = Decimal<9, 3>::from_units(10000);
    EXPECT_EQ(r.add().code(), data::kOk);
    EXPECT_EQ(r.close().code(), data::kOk);
    EXPECT_EQ(station.accounts.close().code(), data::kOk);
  }
};

// The export of a directory: funds.csv and transactions.csv.
std::string exported(ImportDir& d) {
  ExportOptions o;
  o.directory = d.data.path();
  std::string both;
  for (const ExportTable table : {ExportTable::kFunds, ExportTable::kTransactions}) {
    o.output = "-";
    o.table = table;
    std::ostringstream out, err;
    EXPECT_EQ(run_export(posix_env(), d.clock, o, out, err), 0) << err.str();
    both += out.str();
  }
  return both;
}

// Securities: Growth Fund by its ticker in another case, Income Fund with no ticker
// (mapped with --fund), and one that no fund has, whose name is too long for a fund's.
const std::string kSecurities =
    security("111111111", "Growth Fund", "growth", "13.10", "19920920") +
    security("222222222", "Income Fund", "") +
    security("333333333", "Example Total Stock Market Index Fund Admiral Shares", "VTSAX");

const std::string kTransactions =
    buy("1001", "19920803", "111111111", "10.000", "12.50", "-125.00") +
    sell("1002", "19920810", "111111111", "-2.000", "13.00", "25.99") +  // not units x price
    reinvest("1003", "19920814", "111111111", "DIV", "-6.50", "0.500", "13.00") +
    reinvest("1004", "19920814", "222222222", "INTEREST", "-3.00", "0.300", "10.00") +
    reinvest("1005", "19920815", "222222222", "CGLONG", "-4.00", "0.400", "10.00") +
    reinvest("1006", "19920815", "222222222", "CGSHORT", "-2.00", "0.200", "10.00") +
    buy("1007", "19920915", "333333333", "5.000", "20.00", "-100.00") +
    income("1008", "111111111") + transfer("1009", "111111111") + expense("1010", "111111111") +
    cash("1011");  // cash transactions come last

// Growth's position agrees with its registry after the import (10 + 10 - 2 + 0.5); the new
// fund's does not.
const std::string kPositions = position("111111111", "18.500", "13.05", "19920915") +
                               position("333333333", "4.000", "21.00", "19920910");

const std::string kFundsAfter =
    "name,abbreviation,nav,marker,shares,value\r\n"
    "Example Total Stock Market,VTSAX___,20.00,up,5.000,100.00\r\n"
    "Growth,GROWTH__,13.10,up,18.500,242.35\r\n"
    "Income,INCOME__,10.00,=,0.900,9.00\r\n";  // the last transaction set no NAV
const std::string kTransactionsAfter =
    std::string(kTransactionsHeader) +
    "VTSAX___,Example Total Stock Market,1992-09-15,Deposit,100.00,20.00,5.000\r\n"
    "GROWTH__,Growth,1992-01-15,Deposit,100.00,10.00,10.000\r\n"
    "GROWTH__,Growth,1992-08-03,Deposit,125.00,12.50,10.000\r\n"
    "GROWTH__,Growth,1992-08-10,Withdraw,-25.99,13.00,-2.000\r\n"
    "GROWTH__,Growth,1992-08-14,Interest,6.50,13.00,0.500\r\n"
    "INCOME__,Income,1992-08-14,Interest,3.00,10.00,0.300\r\n"
    "INCOME__,Income,1992-08-15,Capital Gain,4.00,10.00,0.400\r\n"
    "INCOME__,Income,1992-08-15,Capital Gain,2.00,10.00,0.200\r\n";

// Every format gives the same registries and funds: buys Deposits, sells Withdraws
// (stored negative), reinvested dividends and interest Interest, reinvested capital gains
// Capital Gain, each with its figures as given; the rest listed as skipped; the funds
// found by ticker in any case or by --fund, a new one named from its security; a position
// that differs warned of; the security list's later price set as Growth's NAV.
TEST(ImportStatement, EveryFormatImportsEveryKindOfTransaction) {
  for (const Format f : {Format::kSgml, Format::kSgmlClosed, Format::kXml, Format::kQfx}) {
    SCOPED_TRACE(kFormatNames[static_cast<int>(f)]);
    FundsDir d;
    d.security_funds = {{"222222222", "income"}};
    const std::string name = f == Format::kQfx ? "in.qfx" : "in.ofx";
    const testing::ImportRun r =
        d.import(statement(f, body(kTransactions, kPositions, kSecurities)), name);
    const std::string file = d.inputs.file(name);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, file + ": transaction 1008: skipped: INCOME DIV\n" + file +
                         ": transaction 1009: skipped: TRANSFER\n" + file +
                         ": transaction 1010: skipped: INVEXPENSE\n" + file +
                         ": transaction 1011: skipped: INVBANKTRAN\n"
                         "kestrel-csv: " +
                         file +
                         ": warning: VTSAX___ holds 5.000 shares in its registry, the statement's "
                         "position 4.000 (the registry may have started before the statement)\n");
    EXPECT_EQ(r.out,
              "kestrel-csv: new fund VTSAX___: Example Total Stock Market (the security's name "
              "Example Total Stock Market Index Fund Admiral Shares shortened to 30 "
              "characters)\n"
              "kestrel-csv: " +
                  file + ": 7 transactions added, 0 held already, 4 skipped\n");
    EXPECT_EQ(exported(d), kFundsAfter + kTransactionsAfter);
  }
}

// Into an empty directory, twice: the second import adds nothing and leaves every file as
// it was. A second statement that overlaps the first adds only what the registries do not
// hold (of two alike transactions with one held, one), and a transaction dated today sets
// its fund's NAV.
TEST(ImportStatement, AStatementImportedAgainAddsOnlyWhatIsNotHeld) {
  ImportDir d;
  d.security_funds = {{"222222222", "INCOME"}};
  const std::string first = statement(Format::kSgml, body(kTransactions, "", kSecurities));
  testing::ImportRun r = d.import(first, "first.ofx");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto files = d.files();
  const std::string before = exported(d);
  r = d.import(first, "first.ofx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kestrel-csv: " + d.inputs.file("first.ofx") +
                       ": 0 transactions added, 7 held already, 4 skipped\n");
  EXPECT_EQ(d.files(), files);

  const std::string second =
      statement(Format::kXml,
                body(reinvest("1003", "19920814", "111111111", "DIV", "-6.50", "0.500", "13.00") +
                         buy("1007", "19920915", "333333333", "5.000", "20.00", "-100.00") +
                         buy("1015", "19920915", "333333333", "5.000", "20.00", "-100.00") +
                         buy("1012", "19920930", "111111111", "1.000", "14.00", "-14.00"),
                     "", kSecurities));
  r = d.import(second, "second.ofx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kestrel-csv: " + d.inputs.file("second.ofx") +
                       ": 2 transactions added, 2 held already, 0 skipped\n");
  const std::string after = exported(d);
  EXPECT_NE(after.find("Growth Fund,growth__,14.00,up,9.500,133.00\r\n"), std::string::npos)
      << after;
  EXPECT_NE(after.find("Example Total Stock Market,VTSAX___,20.00,=,10.000,200.00\r\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("growth__,Growth Fund,1992-09-30,Deposit,14.00,14.00,1.000\r\n"),
            std::string::npos)
      << after;
  // The funds of the empty directory: made from the securities, Income Fund by --fund.
  EXPECT_NE(before.find("Income Fund,INCOME__,10.00,=,0.900,9.00\r\n"), std::string::npos)
      << before;
}

// Files that are no statement, or whose statement cannot be imported: each fault reported
// exactly, nothing written, the statement's file and every file of the directory as they
// were.
TEST(ImportStatement, BadStatementsAreReportedAndNothingIsWritten) {
  const std::string good = body(kTransactions, kPositions, kSecurities);
  const std::string no_units =
      body("<BUYMF><INVBUY>" + invtran("2001", "19920901") + secid("111111111") +
               el("UNITPRICE", "12.00") + el("TOTAL", "-120.00") + el("SUBACCTSEC", "CASH") +
               el("SUBACCTFUND", "CASH") + "</INVBUY>" + el("BUYTYPE", "BUY") + "</BUYMF>\n",
           "", kSecurities);
  const std::string no_price =
      body(replaced(reinvest("2007", "19920901", "111111111", "DIV", "-5.00", "0.400", "12.50"),
                    "<UNITPRICE>12.50</UNITPRICE>", ""),
           "", kSecurities);
  struct Case {
    std::string text;
    std::string problems;  // with @ for the file
    std::map<std::string, std::string> security_funds = {{"222222222", "INCOME"}};
  };
  const Case cases[] = {
      {"hello, world\r\n",
       "@: not an OFX statement (it starts with neither OFXHEADER, <?xml nor <OFX>), nor a CSV "
       "file with the header of transactions.csv or funds.csv\n"},
      {statement(Format::kSgml, good)
           .substr(0, statement(Format::kSgml, good).find("<MFINFO>") + 30),
       "@:30: \"SECID\" not finished but document ended\n"},
      {statement(Format::kSgml, no_units),
       "@:14: start tag for \"UNITS\" omitted, but its declaration does not permit this\n"},
      {statement(Format::kXml, no_units),
       "@:6: start tag for \"UNITS\" omitted, but its declaration does not permit this\n"},
      {statement(Format::kQfx, no_price), "@:14: end tag for \"REINVEST\" which is not finished\n"},
      {statement(
           Format::kSgml,
           body(buy("2002", "19920901", "999999999", "1.000", "12.00", "-12.00"), "", kSecurities)),
       "@: transaction 2002: security 999999999 is not in the statement's list of securities\n"},
      {statement(Format::kSgml, good),
       "@: transaction 1004: security 222222222 has no ticker; map it with --fund "
       "222222222=ABBREVIATION\n"
       "@: transaction 1005: security 222222222 has no ticker; map it with --fund "
       "222222222=ABBREVIATION\n"
       "@: transaction 1006: security 222222222 has no ticker; map it with --fund "
       "222222222=ABBREVIATION\n",
       {}},
      {statement(Format::kSgml, good),
       "@: --fund 444444444: no security of the statement has this id\n",
       {{"222222222", "INCOME"}, {"444444444", "X"}}},
      {statement(Format::kSgml,
                 body(buy("2003", "19920901", "111111111", "1.2345", "12.00", "-14.81") +
                          buy("2004", "19920901", "111111111", "1.000", "12.005", "-12.01") +
                          buy("2005", "19920901", "111111111", "1.000", "12.00", "-0.00") +
                          buy("2006", "19920901", "333333333", "1.000", "12.00", "-12.00"),
                      "",
                      security("111111111", "Growth Fund", "growth") +
                          security("333333333", "Too long a ticker", "ABCDEFGHI"))),
       "@: transaction 2003: UNITS 1.2345: more than 3 decimals\n"
       "@: transaction 2004: UNITPRICE 12.005: more than 2 decimals\n"
       "@: transaction 2005: TOTAL 0 (a transaction needs an amount)\n"
       "@: transaction 2006: the ticker ABCDEFGHI of security 333333333 is longer than 8 "
       "characters, as no abbreviation is; map it with --fund 333333333=ABBREVIATION\n",
       {}},
      // Units the record holds but the transaction form cannot show.
      {statement(Format::kSgml,
                 body(buy("2007", "19920901", "111111111", "150000.000", "1.00", "-150000.00"), "",
                      security("111111111", "Growth Fund", "growth"))),
       "@: transaction 2007: shares beyond the transaction form's field (at most 99,999.999)\n",
       {}},
  };
  for (const Case& c : cases) {
    FundsDir d;
    d.security_funds = c.security_funds;
    const auto files = d.files();
    const testing::ImportRun r = d.import(c.text, "in.ofx");
    const std::string file = d.inputs.file("in.ofx");
    const std::string expected = replaced(c.problems, "@", file);
    EXPECT_EQ(r.status, 1) << expected;
    EXPECT_EQ(r.err, expected + "kestrel-csv: " + file + ": nothing imported\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(d.files(), files) << expected;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
  }
}

// --skip-held gives a CSV file the same rule: imported twice, the second time adds
// nothing; three alike rows where the registry holds one add two.
TEST(ImportStatement, SkipHeldLeavesOutTheRowsARegistryHolds) {
  FundsDir d;
  d.skip_held = true;
  const std::string row = "GROWTH__,Growth,1992-01-15,Deposit,100.00,10.00,10.000\r\n";
  testing::ImportRun r = d.import(kTransactionsHeader + row + row + row +
                                  "GROWTH__,Growth,1992-02-01,Deposit,50.00,10.00,\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kestrel-csv: " + d.inputs.file("in.csv") +
                       ": 3 transactions added, 1 held already, 0 skipped\n");
  EXPECT_EQ(d.transactions("GROWTH__").size(), 4u);
  const auto files = d.files();
  r = d.import(kTransactionsHeader + row + "GROWTH__,Growth,1992-02-01,Deposit,50.00,10.00,\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kestrel-csv: " + d.inputs.file("in.csv") +
                       ": 0 transactions added, 2 held already, 0 skipped\n");
  EXPECT_EQ(d.files(), files);
  // Without it the rows are added whatever the registry holds.
  d.skip_held = false;
  r = d.import(kTransactionsHeader + row);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d.transactions("GROWTH__").size(), 5u);
}

// A station browsing Growth's registry while a statement is imported into it: the import
// goes through the update sequence, and the browser's next page shows the statement's
// transactions with the form's signs and figures.
TEST(ImportStatement, TheRegistryBrowserShowsTheStatementsTransactions) {
  testing::RegistryRun r;  // Growth, NAV 11.00, its registry open at the browser
  r.add(make_date(1992, 1, 15), "Deposit", 1000.00, 10.00, 100.000);
  testing::TestDir inputs;
  const std::string file = inputs.file("in.ofx");
  std::ofstream(file, std::ios::binary) << statement(
      Format::kSgml, body(buy("1", "19920201", "1", "50.000", "10.00", "-500.00") +
                              sell("2", "19920301", "1", "-20.000", "10.00", "200.00") +
                              reinvest("3", "19920401", "1", "DIV", "-22.00", "2.000", "11.00") +
                              reinvest("4", "19920402", "1", "CGLONG", "-11.00", "1.000", "11.00"),
                          "", security("1", "Growth Fund", "Growth")));
  const testing::BrowsedImport b = testing::import_while_browsing(r, file);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(r.at(5, 10, 8), "2/01/92");
  EXPECT_EQ(r.at(5, 4, 1), "D");
  EXPECT_EQ(r.at(6, 10, 8), "3/01/92");
  EXPECT_EQ(r.at(6, 21, 14), "$-200.00");
  EXPECT_EQ(r.at(7, 10, 8), "4/01/92");
  EXPECT_EQ(r.at(7, 4, 1), "I");
  EXPECT_EQ(r.at(8, 10, 8), "4/02/92");
  EXPECT_EQ(r.at(8, 4, 1), "C");
  EXPECT_EQ(r.at(22, 40, 13), "133.000");  // 100 + 50 - 20 + 2 + 1
  EXPECT_EQ(r.stored_fund().shares.units(), 133000);
}

// A statement's day is its own whatever the host's time zone: the library's moment of a
// day alone is read back in UTC, not in the zone of the host (14 hours ahead of UTC, or 11
// behind, would move it to the next day or the last).
TEST(ImportStatement, ADayIsTheStatementsInEveryTimeZone) {
  const char* const was = getenv("TZ");
  const std::string saved = was ? was : "";
  for (const char* zone : {"EAST-14", "WEST11"}) {
    setenv("TZ", zone, 1);
    tzset();
    ImportDir d;
    const testing::ImportRun r = d.import(
        statement(Format::kSgml, body(buy("1", "19920803", "5", "1.000", "10.00", "-10.00"), "",
                                      security("5", "Growth Fund", "GROWTH"))));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = d.transactions("GROWTH__");
    ASSERT_EQ(rows.size(), 1u) << zone;
    EXPECT_EQ(rows[0].date, make_date(1992, 8, 3)) << zone;
  }
  if (was) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The command as a user types it: a QFX statement named .txt (its content decides), a
// security mapped with --fund; the new fund and the counts on standard output, the skipped
// transaction on standard error.
TEST(ImportStatement, TheCommandImportsAStatementWhateverItsName) {
  ImportDir d;
  const std::string file = d.inputs.file("download.txt");
  std::ofstream(file, std::ios::binary) << statement(
      Format::kQfx, body(buy("1", "19920901", "77", "2.000", "10.00", "-20.00") + income("2", "77"),
                         "", security("77", "Money Market", "")));
  const testing::Run r =
      testing::run_program({KESTREL_CSV, "import", d.data.path(), file, "--fund", "77=MONEY"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kestrel-csv: new fund MONEY___: Money Market\nkestrel-csv: " + file +
                       ": 1 transaction added, 0 held already, 1 skipped\n");
  EXPECT_EQ(r.err, file + ": transaction 2: skipped: INCOME DIV\n");
  EXPECT_EQ(exported(d),
            "name,abbreviation,nav,marker,shares,value\r\nMoney "
            "Market,MONEY___,10.00,up,2.000,20.00\r\n" +
                std::string(kTransactionsHeader) +
                "MONEY___,Money Market,1992-09-01,Deposit,20.00,10.00,2.000\r\n");
}

}  // namespace
}  // namespace kestrel::exchange
