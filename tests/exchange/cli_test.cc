// The command lines of kestrel-csv (usage errors, help, version) and of kestrel (help,
// version, usage errors; none of them touches the directory it is started in).
#include <filesystem>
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
        "FILE:LINE: column: reason", "CR LF", "Exit status: 0", "1 bad input", "2 a usage error"})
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
    testing::TestDir dir;
    const testing::Run r = testing::run_program(c.args, dir.path());
    const std::string shown = c.args.back();
    EXPECT_EQ(r.status, c.status) << shown << r.err;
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
