// The command lines of kestrel-csv (usage errors, help, version) and of kestrel (help,
// version, usage errors; none of them touches the directory it is started in).
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "exchange/cli.h"
#include "exchange/export_fixture.h"

namespace kestrel::exchange {
namespace {

// Runs the command lines of both programs and compares exit status, standard output and standard
// error with what is expected. Usage errors and the returns command go through run_cli inside the
// test process, with string streams and a fixed clock, so that today's date is known. Help and
// version run the built programs as processes of their own, because there the printed bytes and
// the working directory matter.
TEST(Cli, UsageErrorsExitTwoWithTheReasonAndWhereHelpIs) {
  struct Case {
    std::vector<const char*> args;
    // Looked for anywhere in standard error, so a row may give just part of the message, as the
    // one for 13/45/26 does.
    const char* reason;
  };
  // The test makes none of the files and folders named here, so a row passes when the arguments
  // alone are refused. In --fund=1=A the first equals sign ends the option's name and 1=A is its
  // value; 1=A and 1=B then clash on the security, not on the abbreviation.
  const Case cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "no command 'frobnicate'"},
      {{"export", "-o", "-"}, "add --table funds or --table transactions"},
      {{"export", "--table", "accounts"}, "--table takes funds or transactions, not 'accounts'"},
      {{"export", "--table"}, "--table needs funds or transactions"},
      {{"export", "--journal", "--table=funds"}, "--journal and --table do not go together"},
      {{"export", "one", "two"}, "export takes one data directory"},
      {{"export", "-o"}, "-o needs a folder"},
      {{"export", "-o", "a", "--output=b"}, "the output is given twice"},
      {{"export", "--verbose"}, "export has no option '--verbose'"},
      {{"import"}, "import needs a CSV file"},
      {{"import", "a", "b", "c"}, "import takes a data directory and one CSV file"},
      {{"import", "-x", "f.csv"}, "import has no option '-x'"},
      {{"returns", "--bogus"}, "returns has no option '--bogus'"},
      {{"returns", "a", "b"}, "returns takes one data directory"},
      {{"returns", "--to"}, "--to needs a date"},
      {{"returns", "--from", "13/45/26"}, "--from '13/45/26'"},
      {{"returns", "--from=2026-05-01", "--to", "2026-01-01"}, "--to is before --from"},
      {{"returns", "--from", "2001-02-04"}, "--from is after today"},
      {{"import", "--fund", "123", "f.ofx"}, "--fund needs SECID=ABBREVIATION"},
      {{"import", "f.ofx", "--fund"}, "--fund needs SECID=ABBREVIATION"},
      {{"import", "--fund=1=A", "--fund", "1=B", "f.ofx"}, "--fund maps the security 1 twice"},
  };
  // The row with --from 2001-02-04 depends on this date: it is one day after today. The row with
  // two dates in 2026 has both after today, yet expects the complaint about their order.
  testing::FixedClock clock(make_date(2001, 2, 3));
  for (const Case& c : cases) {
    // Unlike the argv of main, this one has no null pointer after the last argument, so run_cli
    // has to go by the count it is given.
    std::vector<const char*> argv = {"kestrel-csv"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    EXPECT_EQ(run_cli(static_cast<int>(argv.size()), argv.data(), posix_env(), clock, out, err), 2)
        << c.reason;
    // The hint starts with a line break, so finding it at the end also shows that the reason's own
    // line was ended.
    const std::string e = err.str(), help = "\nTry 'kestrel-csv --help' for more information.\n";
    EXPECT_EQ(e.rfind("kestrel-csv: ", 0), 0u) << e;
    // Must stop the test: with a shorter text the unsigned subtraction below would wrap round and
    // substr would throw.
    ASSERT_GE(e.size(), help.size());
    EXPECT_EQ(e.substr(e.size() - help.size()), help);
    EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
  }
}

TEST(Cli, HelpTellsEveryCommandOptionColumnAndStatus) {
  const testing::Run r = testing::run_program({KESTREL_CSV, "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, help_text());
  // The comparison with help_text() only shows that the program prints that text; these pieces pin
  // what the text itself has to mention.
  for (const char* text :
       {"kestrel-csv export [DIR] [-o OUT] [--table funds|transactions] [--journal]",
        "kestrel-csv import [DIR] FILE.csv", "name,abbreviation,nav,marker,shares,value",
        "abbreviation,name,date,action,amount,nav,shares", "hledger -f kestrel.journal",
        "FILE:LINE: column: reason", "kestrel-csv returns [DIR] [--from DATE] [--to DATE]",
        "Income:Interest:", "Income:Capital gains:", "--profit-loss Income", "CR LF",
        "kestrel-csv import [DIR] FILE.csv [--skip-held]",
        "kestrel-csv import [DIR] FILE.ofx [--fund SECID=ABBREVIATION]...",
        "FILE: transaction FITID: reason", "libofx", "Exit status: 0", "1 bad input",
        "2 a usage error"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  // --help anywhere: help, whatever else is there.
  EXPECT_EQ(testing::run_program({KESTREL_CSV, "export", "--bogus", "-h"}).out, help_text());
}

TEST(Cli, VersionOfBothProgramsAndKestrelsArgumentsLeaveTheDirectoryAlone) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a text the standard output holds ("" when it must be empty)
    std::string err;  // the same of standard error
  };
  const std::string version = KESTREL_VERSION;
  const std::string try_help = "Try 'kestrel --help' for more information.\n";
  const std::vector<Case> cases = {
      {{KESTREL_CSV, "--version"}, 0, "kestrel-csv " + version + "\n", ""},
      {{KESTREL, "--version"}, 0, "kestrel " + version + "\n", ""},
      {{KESTREL, "--help"}, 0, "works on the data files of the current\ndirectory", ""},
      {{KESTREL, "-h"}, 0, "Alt-X on the main\nmenu leaves the program", ""},
      {{KESTREL, "--bogus"}, 2, "", "kestrel: no option '--bogus'\n" + try_help},
      {{KESTREL, "data"}, 2, "", "takes no arguments"},
      {{KESTREL, "--help", "--version"}, 2, "", try_help},
      {{KESTREL, ""}, 2, "", try_help},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so a file left by one run cannot be blamed on the next.
    testing::TestDir dir;
    // The child changes into the folder before execvp, so a relative program path with a slash
    // would be looked up there and fail with 127. Its output logs go to another folder and do not
    // spoil the emptiness check.
    const testing::Run r = testing::run_program(c.args, dir.path());
    const std::string shown = c.args.back();
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    // Finding an empty string succeeds in any text, so an output that must be empty needs this
    // comparison of its own.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << shown;
    }
    EXPECT_NE(r.out.find(c.out), std::string::npos) << shown << ": " << r.out;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << shown;
    }
    EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << ": " << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << shown << " wrote into its directory";
  }
  // The help names the manual and the README.
  const std::string help = testing::run_program({KESTREL, "--help"}).out;
  for (const char* text : {"man kestrel", "README", "kestrel-csv(1)", "Exit status"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace kestrel::exchange

namespace kestrel::exchange {
namespace {

// kestrel-csv returns on the export's fixture: a row per fund in name order, quoted as the
// export quotes, the all-funds row last, empty rates where none exists; a two-digit year
// is read in the window of today (in 2001, 19 is 2019).
TEST(Cli, ReturnsWritesARowPerFundAndAllFunds) {
  testing::TestDir data;
  testing::make_fixture(data.path());
  // Also the default end of the period, and both start and end for Alpha and the CAFE____ fund,
  // which have no transactions.
  testing::FixedClock clock(make_date(2001, 2, 3));
  // Kept in a variable because argv holds its c_str() during each call of run.
  const std::string dir = data.path();
  const auto run = [&](std::vector<const char*> args) {
    std::vector<const char*> argv = {"kestrel-csv", "returns", dir.c_str()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream out, err;
    EXPECT_EQ(run_cli(static_cast<int>(argv.size()), argv.data(), posix_env(), clock, out, err), 0)
        << err.str();
    return out.str();
  };
  // Gain is end value less start value less deposits plus withdrawals: for GROWTH__, 1663.26 -
  // 0.00 - 1500.00 + 200.00 = 363.26. Its interest and capital gain are not counted as deposits,
  // so they are part of the gain.
  const std::string header =
      "abbreviation,name,start,end,start_value,deposits,withdrawals,end_value,gain,"
      "money_weighted,time_weighted,time_weighted_per_year\r\n";
  // GROWTH__ is valued at its registry's 134.786 shares, as the breakdown's Cash Value;
  // ZETA____'s value below zero has no time-weighted rate.
  EXPECT_EQ(run({}),
            header +
                "ALPHA___,Alpha,2001-02-03,2001-02-03,0.00,0.00,0.00,0.00,0.00,,,\r\n"
                "BOND____,Bond Index,1995-05-05,2001-02-03,0.00,215.76,0.00,215.76,0.00,0.00,"
                "0.00,0.00\r\n"
                "CAFE____,Caf\xC3\xA9 Z\xC3\xBCrich,2001-02-03,2001-02-03,0.00,0.00,0.00,0.00,"
                "0.00,,,\r\n"
                "GROWTH__,\"Growth, \"\"Plus\"\" Fund\",1995-01-15,2001-02-03,0.00,1500.00,"
                "200.00,1663.26,363.26,4.21,29.86,4.41\r\n"
                "ZETA____,Zeta Short,1995-06-01,2001-02-03,0.00,0.00,0.01,-0.01,0.00,0.00,,\r\n"
                ",All funds,1995-01-15,2001-02-03,0.00,1715.76,200.01,1879.01,363.26,3.68,"
                "30.05,4.43\r\n");
  // A --from after today is accepted here because --to is given and lies later still.
  const std::string in_2019 = run({"--from", "1/1/19", "--to", "12/31/19"});
  // The leading line end ties the match to a row whose abbreviation is empty. The fixture's
  // transactions are all from 1995, so the value stays at 1879.01 and the rates are 0.00, not
  // empty.
  EXPECT_NE(in_2019.find("\r\n,All funds,2019-01-01,2019-12-31,1879.01,0.00,0.00,1879.01,0.00,"
                         "0.00,0.00,0.00\r\n"),
            std::string::npos)
      << in_2019;
}

}  // namespace
}  // namespace kestrel::exchange
