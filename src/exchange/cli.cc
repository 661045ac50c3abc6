/*
 * Turns the command line of kestrel-csv into one call that does the export, the import or the
 * returns, and hands back its exit status. run_cli answers help and version requests, then picks
 * the command by the first argument. The export and import handlers share walk_arguments, which
 * collects operands and passes each option to a lambda that fills an options struct. Operand
 * counts and combinations of options are checked only after that walk, when everything has been
 * seen. The arguments of returns are passed on unparsed.
 */
#include "exchange/cli.h"

#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "exchange/export.h"
#include "exchange/import.h"
#include "exchange/returns_csv.h"

namespace kestrel::exchange {
namespace {

// Printed word for word by --help. The text is not built from the parsers below, so an option
// added, renamed or dropped there has to be changed here by hand, as do the usage lines at the
// top.
constexpr std::string_view kHelp =
    R"(Usage: kestrel-csv export [DIR] [-o OUT] [--table funds|transactions] [--journal]
       kestrel-csv import [DIR] FILE.csv [--skip-held]
       kestrel-csv import [DIR] FILE.ofx [--fund SECID=ABBREVIATION]...
       kestrel-csv returns [DIR] [--from DATE] [--to DATE]
       kestrel-csv --help | --version

Moves funds and transactions between a KESTREL data directory DIR (the current
directory when left out) and CSV files or an accounting journal. Stations may go on
using the directory meanwhile: its files are opened shared, as a station opens them.

export   Writes funds.csv and transactions.csv to the folder OUT (the current one
         when left out). Each file is written into a temporary file beside it,
         synced, and renamed over the old one only once every file is complete: an
         export that fails leaves the old files as they were.
  -o OUT, --output OUT
         The folder to write to. '-' writes to standard output, which takes one
         table (--table) or the journal.
  --table funds|transactions
         Writes that file only.
  --journal
         Writes kestrel.journal instead: an accounting journal (below).

import   Reads FILE.csv into the funds and registries of DIR. Its header is that of
         transactions.csv (the same columns in any order) or that of funds.csv
         (name, abbreviation, nav; marker and shares, when there, are set as given;
         value is read past). To put an exported directory back, import
         transactions.csv first, then funds.csv. In transaction
         rows an empty nav or shares is calculated as the transaction form does;
         the name is used only for a fund that does not exist yet, which is created
         with the abbreviation given. Withdrawals are stored negative whatever their
         sign. Dates are YYYY-MM-DD or as the program's date field reads them. The
         whole file is checked first: every bad row is reported as
         FILE:LINE: column: reason, and then nothing is written.
  --skip-held
         Adds only the transactions a registry does not hold already: one with
         the same date, action, amount, shares and NAV is held (of n alike rows
         with k in the registry, n - k are added).

import   FILE.ofx (or .qfx; the content decides, not the name) is an OFX
         statement of a fund company or broker, 1.x (SGML) or 2.x (XML), read
         with libofx. Each security is the fund whose abbreviation is its ticker
         (in any case); one no fund has becomes a new fund named after the
         security (cut at a word boundary to 30 characters). Fund buys are
         Deposits, sells Withdraws, reinvested dividends and interest Interest,
         reinvested capital gains Capital Gain, with the statement's date,
         amount, units (shares) and unit price (NAV), exactly as given. Other
         transactions (income paid in cash, transfers, splits, fees, cash) are
         listed as skipped. Transactions the registry holds already are left out
         (as --skip-held), so an overlapping statement adds only what is new. A
         position that differs from the fund's registry is warned of; a price
         later than every transaction of a fund's registry sets its NAV. Every
         problem is reported as FILE: transaction FITID: reason (or FILE:LINE:
         the parser's reason), and then nothing is written. The output ends
         with the transactions added, held already and skipped.
  --fund SECID=ABBREVIATION
         The fund of the security SECID (its CUSIP or other id in the
         statement), for a security without a ticker or whose ticker is no
         abbreviation. Repeatable.

returns  Writes to standard output, as CSV, what each fund earned over a period
         (its whole history to today when no dates are given):
         abbreviation,name,start,end,start_value,deposits,withdrawals,end_value,
         gain,money_weighted,time_weighted,time_weighted_per_year
         One row per fund in the order of their names, then a row with an empty
         abbreviation and the name All funds: all their flows and the sum of their
         values. Dates are YYYY-MM-DD or as the program's date field reads them.
  --from DATE, --to DATE
         The period's first and last day (both included).
  Deposits are money put in and withdrawals money taken out; interest and
  capital gains are earnings reinvested, not flows. A fund's value on a date is
  the shares it holds after that date's transactions times the NAV of its last
  transaction on or before that date (today and later: the fund's NAV), to the
  cent. start_value is the value at the end of the day before the start,
  end_value at the end of the last day; gain = end_value - start_value -
  deposits + withdrawals, all exact. money_weighted is the rate per year with
  which the start value and every flow, compounded over the actual days to the
  end of the period / 365, give the end value (found by bracketing and
  bisection); time_weighted is the product of the growth of the value between
  flows, over the period and per year. Rates are in percent, 2 decimals; a
  field is empty where no such rate exists.

The CSV files: UTF-8 (no byte order mark), a header row, each row ending CR LF
(RFC 4180), a field in double quotes (its quotes doubled) when it holds a comma,
a double quote or a line break. Numbers are exact: '-' for a negative one, a point,
every decimal stored, no exponent, no thousands separators.

funds.csv: name,abbreviation,nav,marker,shares,value
One row per fund, in the order of their names.
  name           the fund's name
  abbreviation   the fund's abbreviation (it names the fund's registry file)
  nav            the NAV, 2 decimals
  marker         how the NAV last moved: up, down, = or empty
  shares         the fund's shares, 3 decimals
  value          nav x shares rounded once to the cent (halves away from zero),
                 as the fund list shows it

transactions.csv: abbreviation,name,date,action,amount,nav,shares
One row per transaction; the funds in the order of their names, each fund's
transactions in date order. A fund without a registry file has none.
  abbreviation   the fund's abbreviation
  name           the fund's name
  date           YYYY-MM-DD
  action         Deposit, Withdraw, Interest or Capital Gain
  amount         dollars, 2 decimals; negative for a withdrawal
  nav            the NAV of the transaction, 2 decimals
  shares         3 decimals; negative for a withdrawal

The journal (hledger, ledger): each fund's shares are a commodity named by its
abbreviation, held in Assets:Funds:ABBREVIATION. Each deposit and withdrawal is an
entry that moves the shares against Assets:Cash at the transaction's NAV (or at its
amount as a total price, @@, where the amount is not exactly shares x NAV). Interest
and capital gains are reinvested income: their shares come from Income:Interest:
ABBREVIATION and Income:Capital gains:ABBREVIATION, not from Assets:Cash. Every
account and commodity is declared (hledger check --strict, ledger --pedantic). A
price (P) of today gives each fund's NAV. Where the fund's shares differ from the
sum of its registry's, an entry of today moves the difference from Equity:Share
adjustments. Then
    hledger -f kestrel.journal balance --value=end
shows each fund's value as the fund list does, to the cent, and
    hledger -f kestrel.journal roi --investment Assets:Funds --profit-loss Income
            --value=end
takes only the deposits and withdrawals as cash flows.

Exit status: 0 done; 1 bad input, or a file that could not be read or written (the
reason on standard error); 2 a usage error.
)";

// A usage error: the reason and where help is.
int usage(std::ostream& err, const std::string& why) {
  // Returning the status lets callers report and leave in one statement, "return usage(...)".
  // Inside an option callback the 2 also ends the walk, since walk_arguments stops at any status
  // of 0 or more.
  err << "kestrel-csv: " << why << "\nTry 'kestrel-csv --help' for more information.\n";
  return 2;
}

bool is_help(std::string_view a) {
  return a == "--help" || a == "-h";
}

// An option and the value given with it: "--table=funds", "-oOUT".
struct Option {
  // The name keeps its dashes, as in "--table" or "-o", and is compared in that form.
  std::string name;
  // No value and an empty value differ: "--table" leaves this unset, so the next argument may
  // serve, while "--table=" sets it to an empty string and the next argument is not taken.
  std::optional<std::string> value;
};

Option split_option(const std::string& a) {
  if (a.rfind("--", 0) == 0) {
    // The cut is at the first '=', so a value may hold more of them: "--fund=123=ABC" gives the
    // name "--fund" and the value "123=ABC", which the import splits again.
    const std::size_t eq = a.find('=');
    if (eq == std::string::npos) return {a, std::nullopt};
    return {a.substr(0, eq), a.substr(eq + 1)};
  }
  // A short option is a dash and one character, and whatever follows is its value: "-oOUT" gives
  // "-o" and "OUT". No '=' is taken off here, so "-o=OUT" has the value "=OUT".
  if (a.size() > 2) return {a.substr(0, 2), a.substr(2)};
  return {a, std::nullopt};
}

// Walks the arguments after the command: operands, and everything after "--", go to
// `positional`; each option to on_option(i), which may take the next argument by moving i,
// and returns a usage error's status, or -1 to go on. The status, or -1 when all went.
template <typename OnOption>
int walk_arguments(const std::vector<std::string>& args, std::vector<std::string>* positional,
                   OnOption on_option) {
  bool options_done = false;
  // The walk starts at 1 because args[0] is the command itself.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument count as operands, as does everything once "--" was met. A
    // file whose name begins with a dash can thus be given after "--".
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      positional->push_back(a);
    } else if (a == "--") {
      // The "--" itself is dropped. A second one is an operand, because options_done is tested
      // first.
      options_done = true;
    } else if (const int status = on_option(i); status >= 0) {
      return status;
    }
  }
  return -1;
}

int run_export_command(const std::vector<std::string>& args, Env& env, Clock& clock,
                       std::ostream& out, std::ostream& err) {
  ExportOptions o;
  std::vector<std::string> positional;
  bool output_given = false;
  // The index comes by reference: a callback that uses up the next argument moves it, and the walk
  // goes on behind that argument.
  const int status = walk_arguments(args, &positional, [&](std::size_t& i) -> int {
    const std::string& a = args[i];
    const Option opt = split_option(a);
    // The option's value: given with it, or the next argument.
    const auto value = [&]() -> std::optional<std::string> {
      // A value attached to the option wins. Otherwise the next argument is taken whatever it
      // looks like, which is what lets "-o -" name standard output. Each call may move i, so a
      // branch must call this once and keep the result.
      if (opt.value) return opt.value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    if (opt.name == "-o" || opt.name == "--output") {
      const auto v = value();
      if (!v || v->empty()) return usage(err, opt.name + " needs a folder (or '-')");
      // Both spellings share one flag, so "-o A --output B" is refused instead of the last one
      // winning.
      if (output_given) return usage(err, "the output is given twice");
      output_given = true;
      o.output = *v;
    } else if (opt.name == "--table") {
      const auto v = value();
      if (!v) return usage(err, "--table needs funds or transactions");
      if (*v == "funds") {
        o.table = ExportTable::kFunds;
      } else if (*v == "transactions") {
        o.table = ExportTable::kTransactions;
      } else {
        return usage(err, "--table takes funds or transactions, not '" + *v + "'");
      }
    } else if (a == "--journal") {
      o.journal = true;
    } else {
      return usage(err, "export has no option '" + a + "'");
    }
    return -1;
  });
  // A status from the walk has already been reported on err, so it is passed on without another
  // message.
  if (status >= 0) return status;
  if (positional.size() > 1) return usage(err, "export takes one data directory");
  // Without an operand the directory keeps the default of ExportOptions.
  if (!positional.empty()) o.directory = positional[0];
  // These checks wait for the end of the walk, so the order in which the options were given makes
  // no difference.
  if (o.journal && o.table) return usage(err, "--journal and --table do not go together");
  // With neither a table nor the journal chosen, the export writes two tables, which one stream
  // cannot take.
  if (o.output == "-" && !o.journal && !o.table)
    return usage(err, "-o - writes one table: add --table funds or --table transactions");
  return run_export(env, clock, o, out, err);
}

int run_import_command(const std::vector<std::string>& args, Env& env, Clock& clock,
                       std::ostream& out, std::ostream& err) {
  std::vector<std::string> positional;
  ImportOptions o;
  const int status = walk_arguments(args, &positional, [&](std::size_t& i) -> int {
    const Option opt = split_option(args[i]);
    // Compared whole, as it takes no value: "--skip-held=x" falls through to the unknown option
    // error.
    if (args[i] == "--skip-held") {
      o.skip_held = true;
    } else if (opt.name == "--fund") {
      // The same rule as for the export's options: the attached value first, else the next
      // argument, which moving i marks as used.
      const std::optional<std::string> v = opt.value             ? opt.value
                                           : i + 1 < args.size() ? std::optional(args[++i])
                                                                 : std::nullopt;
      // A missing value is treated like one without '=', so a single test below covers both. That
      // test looks at v's size only after npos is ruled out, and by then v is known to be set.
      const std::size_t eq = v ? v->find('=') : std::string::npos;
      // Both sides must be there: "=ABC" has no security and "123=" has no abbreviation.
      if (eq == std::string::npos || eq == 0 || eq + 1 == v->size())
        return usage(err, "--fund needs SECID=ABBREVIATION");
      // emplace reports false when the security is already a key, so "--fund 123=AAA --fund
      // 123=BBB" is a usage error. Repeating the very same pair is refused too.
      if (!o.security_funds.emplace(v->substr(0, eq), v->substr(eq + 1)).second)
        return usage(err, "--fund maps the security " + v->substr(0, eq) + " twice");
    } else {
      return usage(err, "import has no option '" + args[i] + "'");
    }
    return -1;
  });
  if (status >= 0) return status;
  if (positional.empty()) return usage(err, "import needs a CSV file or an OFX statement");
  if (positional.size() > 2) return usage(err, "import takes a data directory and one CSV file");
  // The file is the last operand, so a single operand is the file and not the directory; only with
  // two does the first name the directory.
  if (positional.size() == 2) o.directory = positional[0];
  o.file = positional.back();
  // Descriptor 2 is standard error: progress is turned on only when that is a terminal, and stays
  // off when it is redirected to a file or a pipe.
  o.progress = ::isatty(2) == 1;
  // The options hold the addresses of the caller's clock and output stream, so they must not be
  // kept longer than those two live.
  o.clock = &clock;
  o.out = &out;
  return run_import(env, o, err);
}

}  // namespace

std::string_view help_text() {
  // The view refers to a string literal and stays valid for the whole run.
  return kHelp;
}

int run_cli(int argc, const char* const* argv, Env& env, Clock& clock, std::ostream& out,
            std::ostream& err) {
  std::vector<std::string> args;
  // The program's name in argv[0] is left out, so args[0] is the command, as walk_arguments
  // expects.
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  // Help is looked for before any command is parsed, so "export --help" works and so does help
  // beside a mistaken option. The search stops at "--", after which "-h" is an ordinary operand.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (is_help(a)) {
      out << kHelp;
      // The flush comes before the stream is tested, so that a write failing only when the buffer
      // is emptied, as on a full disk, still gives status 1.
      out.flush();
      return out ? 0 : 1;
    }
  }
  // The version is given only when asked for alone. With anything after it, "--version" is taken
  // for a command and refused as unknown.
  if (args.size() == 1 && args[0] == "--version") {
    out << "kestrel-csv " << KESTREL_VERSION << "\n";
    out.flush();
    return out ? 0 : 1;
  }
  // This has to come before the comparisons below, which read args[0].
  if (args.empty()) return usage(err, "no command: export, import or returns");
  if (args[0] == "export") return run_export_command(args, env, clock, out, err);
  if (args[0] == "import") return run_import_command(args, env, clock, out, err);
  // Here the date itself is passed and not the clock, so the whole report works with one "today"
  // even if it runs past midnight.
  if (args[0] == "returns") return run_returns_command(args, env, clock.today(), out, err);
  return usage(err, "no command '" + args[0] + "': export, import or returns");
}

// The form for ordinary use, with the host's clock. The other one lets a caller fix the date, on
// which the journal's prices and the end of the returns period depend.
int run_cli(int argc, const char* const* argv, Env& env, std::ostream& out, std::ostream& err) {
  return run_cli(argc, argv, env, system_clock(), out, err);
}

}  // namespace kestrel::exchange
