// kestrel-csv's command line: usage errors and the help.
#include <sstream>

#include <gtest/gtest.h>

#include "exchange/cli.h"
#include "exchange/export_fixture.h"

namespace kestrel::exchange {
namespace {

TEST(Cli, UsageErrorsExitTwoWithTheReasonAndWhereHelpIs) {
  struct Case {
    std::vector<const char*> args;
    const char* reason;
  };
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
      {{"import", "--fund", "123", "f.ofx"}, "--fund needs SECID=ABBREVIATION"},
      {{"import", "f.ofx", "--fund"}, "--fund needs SECID=ABBREVIATION"},
      {{"import", "--fund=1=A", "--fund", "1=B", "f.ofx"}, "--fund maps the security 1 twice"},
  };
  testing::FixedClock clock(make_date(2001, 2, 3));
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"kestrel-csv"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    EXPECT_EQ(run_cli(static_cast<int>(argv.size()), argv.data(), posix_env(), clock, out, err), 2)
        << c.reason;
    const std::string e = err.str(), help = "\nTry 'kestrel-csv --help' for more information.\n";
    EXPECT_EQ(e.rfind("kestrel-csv: ", 0), 0u) << e;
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
  for (const char* text :
       {"kestrel-csv export [DIR] [-o OUT] [--table funds|transactions] [--journal]",
        "kestrel-csv import [DIR] FILE.csv", "name,abbreviation,nav,marker,shares,value",
        "abbreviation,name,date,action,amount,nav,shares", "hledger -f kestrel.journal",
        "FILE:LINE: column: reason", "CR LF", "kestrel-csv import [DIR] FILE.csv [--skip-held]",
        "kestrel-csv import [DIR] FILE.ofx [--fund SECID=ABBREVIATION]...",
        "FILE: transaction FITID: reason", "libofx", "Exit status: 0", "1 bad input",
        "2 a usage error"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  // --help anywhere: help, whatever else is there.
  EXPECT_EQ(testing::run_program({KESTREL_CSV, "export", "--bogus", "-h"}).out, help_text());
}

}  // namespace
}  // namespace kestrel::exchange
