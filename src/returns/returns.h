#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/decimal.h"

// What a fund, or several funds together, earned over a period: the values at its ends,
// the money put in and taken out, the gain, and the money-weighted and time-weighted
// returns. Money is summed exactly; the rates, which are no money, are found in double and
// rounded once to hundredths of a percent.
//
// Deposits are money put in and withdrawals money taken out; interest and capital gains
// are earnings reinvested in the fund, no flows. The NAV of a date is the NAV of the
// fund's last transaction on or before it, and on today or later the fund's own NAV. The
// value of a fund on a date is the shares it holds after that date's transactions times
// that NAV, rounded once to the cent.
namespace kestrel::returns {

enum class Kind { kDeposit, kWithdraw, kEarning };

// The kind of a registry action ("Deposit", "Withdraw", "Interest", "Capital Gain", with
// or without trailing blanks); any other text is taken as an earning.
[[nodiscard]] Kind kind_of(std::string_view action);

// A transaction, or the sum of a day's transactions of one kind at the day's last NAV.
struct Transaction {
  DayNumber date = 0;
  Kind kind = Kind::kEarning;
  Decimal<18, 2> amount;  // negative for a withdrawal
  Decimal<7, 2> nav;
  Decimal<18, 3> shares;  // negative for a withdrawal
};

// One fund: its transactions in date order (as the registry key gives them) and its NAV
// of today.
struct Fund {
  std::vector<Transaction> transactions;
  Decimal<7, 2> nav;
};

// A fund's transactions in date order from its transactions in any order, in one pass and
// without sorting: each day's transactions of one kind are summed into one (exact), at
// the NAV of the day's last one added, which gives every figure above as the single
// transactions give them. Add them in record order: the last of a day in record order is
// the last in the registry key's order.
class DayOrder {
 public:
  void add(DayNumber date, Kind kind, Decimal<18, 2> amount, Decimal<7, 2> nav,
           Decimal<18, 3> shares);
  // The sums in date order; the order starts empty again.
  [[nodiscard]] std::vector<Transaction> take();

 private:
  struct Slot {
    Decimal<18, 2> amount[3];
    Decimal<18, 3> shares[3];
    Decimal<7, 2> nav;
    std::uint8_t kinds = 0;  // bit k: kind k was added
  };
  std::vector<Slot> days_;            // by day number from kFirstDay, made on first use
  std::vector<Transaction> undated_;  // dates outside the calendar, in the order added
  DayNumber first_ = 0, last_ = -1;   // the days used
};

// A period, both ends inclusive. No start: the first transaction's date; no end: today.
struct Period {
  DayNumber from = kNoDate;
  DayNumber to = kNoDate;
};

// A rate in percent per period or per year, or why there is none.
struct Rate {
  std::optional<Decimal<18, 2>> percent;
  std::string reason;  // set when there is no rate
};

struct Figures {
  DayNumber start = kNoDate;   // the period's first day
  DayNumber end = kNoDate;     // its last day
  Decimal<18, 2> start_value;  // at the end of the day before the start
  Decimal<18, 2> deposits;
  Decimal<18, 2> withdrawals;  // a positive sum
  Decimal<18, 2> end_value;    // at the end of the last day
  Decimal<18, 2> gain;         // end - start - deposits + withdrawals
  Rate money_weighted;         // per year
  Rate time_weighted;          // over the period
  Rate time_weighted_per_year;
};

// The figures of the funds together over `period`, on the day `today`.
[[nodiscard]] Figures compute(const std::vector<const Fund*>& funds, Period period,
                              DayNumber today);
[[nodiscard]] Figures compute(const Fund& fund, Period period, DayNumber today);

// The value of the funds on each of `dates` (ascending) and the money put in up to it
// (deposits less withdrawals): the chart of the returns window.
struct Point {
  DayNumber date = kNoDate;
  Decimal<18, 2> value;
  Decimal<18, 2> money_in;
};
[[nodiscard]] std::vector<Point> history(const std::vector<const Fund*>& funds,
                                         const std::vector<DayNumber>& dates, DayNumber today);

// The money-weighted rate per year: the r with which `start_value` at the start and each
// flow at its date, compounded at r over the actual days to the end of `end` / 365, give
// `end_value`. Found by bracketing a change of sign and bisecting it; no rate, with the
// reason, where no bracket exists. Flows: (date, money in; negative when taken out).
struct Flow {
  DayNumber date;
  std::int64_t cents;
};
[[nodiscard]] Rate money_weighted(DayNumber start, DayNumber end, std::int64_t start_cents,
                                  const std::vector<Flow>& flows, std::int64_t end_cents);

// A rate given as a growth factor (1.05 for 5 %) in percent, rounded to 2 decimals.
[[nodiscard]] Rate percent_of_factor(double factor);

}  // namespace kestrel::returns
