#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "core/date.h"
#include "exchange/export_reader.h"
#include "platform/env.h"
#include "returns/returns.h"

// kestrel-csv returns: what each fund of a data directory, and all of them together,
// earned over a period, as CSV on standard output.
namespace kestrel::exchange {

struct ReturnsOptions {
  std::string directory = ".";
  returns::Period period;  // no dates: each fund's whole history, to today
};

// The header of the CSV.
inline constexpr std::string_view kReturnsHeader =
    "abbreviation,name,start,end,start_value,deposits,withdrawals,end_value,gain,"
    "money_weighted,time_weighted,time_weighted_per_year";

// One row: the fields of the header, the rates empty where there is none.
[[nodiscard]] std::string returns_row(std::string_view abbreviation, std::string_view name,
                                      const returns::Figures& f);

// Reads every fund's registry once and writes the CSV to `out`: one row per fund in the
// order of their names, then the row of all funds. A file that cannot be read is reported
// on `err` and nothing is written. Returns the exit status: 0 done, 1 a failed file.
// kestrel-csv returns [DIR] [--from DATE] [--to DATE]: args[0] is "returns". Dates are
// YYYY-MM-DD or as the program's date field reads them, a two-digit year in the window of
// today. Returns the exit status, 2 for a usage error (said on `err`).
int run_returns_command(const std::vector<std::string>& args, Env& env, DayNumber today,
                        std::ostream& out, std::ostream& err);

int run_returns(Env& env, DayNumber today, const ReturnsOptions& options, std::ostream& out,
                std::ostream& err);

}  // namespace kestrel::exchange
