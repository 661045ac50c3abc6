/*
 * Turns the registries of a data directory into a CSV of returns over a period.
 * run_returns_command reads the arguments into a ReturnsOptions, answering a mistake through
 * usage, and hands it to run_returns, which loads every fund's transactions, has returns::compute
 * work out the figures and formats them with returns_row. The whole text is gathered before any of
 * it goes to the output, so a registry that fails leaves no partial CSV.
 */
#include "exchange/returns_csv.h"

#include <ostream>

#include "exchange/csv_writer.h"
#include "exchange/import_values.h"

namespace kestrel::exchange {
namespace {

std::string iso(DayNumber d) {
  char text[16];
  return {text, put_iso_date(text, d)};
}

// No percent gives an empty field, which a reader can tell from a rate of zero.
std::string rate(const returns::Rate& r) {
  return r.percent ? decimal_text(*r.percent) : std::string();
}

int usage(std::ostream& err, const std::string& why) {
  err << "kestrel-csv: " << why << "\nTry 'kestrel-csv --help' for more information.\n";
  return 2;
}

}  // namespace

int run_returns_command(const std::vector<std::string>& args, Env& env, DayNumber today,
                        std::ostream& out, std::ostream& err) {
  ReturnsOptions o;
  std::vector<std::string> positional;
  bool options_done = false;
  // Starts at 1 because args[0] is the command's name. A lone "-" is taken as an option and
  // refused; after "--" even an argument with a leading dash is a directory.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.empty() || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // "--from=2024-01-05" splits at 6 into "--from" and the date; with no '=' substr(0, npos)
    // keeps the whole argument, and the value is the next one.
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    if (name != "--from" && name != "--to") return usage(err, "returns has no option '" + a + "'");
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return usage(err, name + " needs a date");
    }
    std::string why;
    const auto date = read_date(value, today, &why);
    if (!date) return usage(err, name + " '" + value + "': " + why);
    (name == "--from" ? o.period.from : o.period.to) = *date;
  }
  if (positional.size() > 1) return usage(err, "returns takes one data directory");
  if (!positional.empty()) o.directory = positional[0];
  // kNoDate leaves an end open, so the order is checked only when both are given; equal dates
  // pass.
  if (o.period.from != kNoDate && o.period.to != kNoDate && o.period.to < o.period.from)
    return usage(err, "--to is before --from");
  // Without --to the period ends today: a start after it is no period.
  if (o.period.from != kNoDate && o.period.to == kNoDate && o.period.from > today)
    return usage(err, "--from is after today, where the period ends without --to");
  return run_returns(env, today, o, out, err);
}

std::string returns_row(std::string_view abbreviation, std::string_view name,
                        const returns::Figures& f) {
  // The fields must stay in the order of kReturnsHeader.
  std::string row = csv_field(abbreviation);
  for (const std::string& field :
       {csv_field(name), iso(f.start), iso(f.end), decimal_text(f.start_value),
        decimal_text(f.deposits), decimal_text(f.withdrawals), decimal_text(f.end_value),
        decimal_text(f.gain), rate(f.money_weighted), rate(f.time_weighted),
        rate(f.time_weighted_per_year)}) {
    row += ',';
    row += field;
  }
  row += kCsvLineEnd;
  return row;
}

int run_returns(Env& env, DayNumber today, const ReturnsOptions& options, std::ostream& out,
                std::ostream& err) {
  const auto fail = [&err](const std::string& why) {
    err << "kestrel-csv: " << why << "\n";
    return 1;
  };
  ExportReader reader(env, options.directory);
  std::vector<ExportFund> funds;
  std::string error;
  if (!reader.read_funds(&funds, &error)) return fail(error);
  // Sized once here and not resized after, because `all` keeps pointers into it.
  std::vector<returns::Fund> held(funds.size());
  for (std::size_t i = 0; i < funds.size(); ++i) {
    returns::Fund& fund = held[i];
    fund.nav = funds[i].rec.nav;
    // The first callback empties the list, so that rows gathered before it is called are not
    // counted twice.
    const bool read = reader.read_registry(
        funds[i], [&] { fund.transactions.clear(); },
        [&](const data::RegistryRecord& r) {
          fund.transactions.push_back({r.date, returns::kind_of(r.action.view()),
                                       Decimal<18, 2>::from(r.transaction), r.nav,
                                       Decimal<18, 3>::from(r.shares)});
        },
        &error);
    if (!read) return fail(error);
  }
  std::string text(kReturnsHeader);
  text += kCsvLineEnd;
  std::vector<const returns::Fund*> all;
  for (std::size_t i = 0; i < funds.size(); ++i) {
    text += returns_row(funds[i].abbreviation, funds[i].name,
                        returns::compute(held[i], options.period, today));
    all.push_back(&held[i]);
  }
  text += returns_row("", "All funds", returns::compute(all, options.period, today));
  out << text;
  // Flushed before the test, so that a failure to write buffered text shows in the stream's state.
  out.flush();
  if (!out) return fail("standard output: it could not be written");
  return 0;
}

}  // namespace kestrel::exchange
