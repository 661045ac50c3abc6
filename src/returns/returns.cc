/*
 * Computes a period's gain and returns, and the value history for a chart, from funds' dated
 * transactions. Both go through Sweep, which merges the funds' transactions by date and keeps a
 * running total value, so it can only move forward in time. compute brings the sweep to the day
 * before the start, then cuts the period at each day with flows, chaining the growth between the
 * cuts and collecting the flows for money_weighted. DayOrder prepares a fund's transactions in the
 * date order that the sweep relies on.
 */
#include "returns/returns.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>

#include "core/text.h"

namespace kestrel::returns {
namespace {

// The funds walked through together, a day at a time, with the sum of their values.
class Sweep {
 public:
  // Keeps pointers to the funds, which must outlive the sweep.
  Sweep(const std::vector<const Fund*>& funds, DayNumber today) : today_(today) {
    states_.reserve(funds.size());
    for (std::size_t i = 0; i < funds.size(); ++i) {
      State s;
      s.fund = funds[i];
      states_.push_back(s);
      if (!funds[i]->transactions.empty()) queue_.push({funds[i]->transactions[0].date, i});
    }
  }

  // The date of the next transaction of any fund; nothing when none is left.
  [[nodiscard]] std::optional<DayNumber> next() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.top().first;
  }

  // What one day's transactions brought.
  struct Day {
    bool flows = false;
    Decimal<18, 2> deposits, withdrawals;
    Decimal<18, 2> before_flows;  // the total value had the day's flows not been made
  };

  // Applies every transaction dated `d`, the date of next(), after at(d).
  Day day(DayNumber d) {
    // From today on this sets the funds' own NAVs first, so that the day's transactions change
    // only the shares and not the NAV.
    at(d);
    Day out;
    Decimal<18, 2> flow_value;  // the value the day's flow shares add
    while (!queue_.empty() && queue_.top().first == d) {
      const std::size_t i = queue_.top().second;
      queue_.pop();
      State& s = states_[i];
      const auto& txs = s.fund->transactions;
      Decimal<18, 3> flow_shares;
      for (; s.next < txs.size() && txs[s.next].date == d; ++s.next) {
        const Transaction& t = txs[s.next];
        const Decimal<18, 3> shares = t.shares;
        s.shares += shares;
        if (!today_nav_) s.nav = t.nav;
        if (t.kind == Kind::kEarning) continue;
        out.flows = true;
        flow_shares += shares;
        const Decimal<18, 2> amount = t.amount;
        if (t.kind == Kind::kDeposit) out.deposits += amount;
        // A withdrawal's amount is stored negative; a positive one is taken out all the same.
        if (t.kind == Kind::kWithdraw) out.withdrawals += amount.units() < 0 ? -amount : amount;
      }
      // Valued only once all the fund's transactions of the day are in, at the day's last NAV.
      // With 100 shares held and 50 bought at 12.00, the value is 1800.00 and without the flow
      // 1200.00, so 600.00 counts as flow and a change in NAV stays growth.
      const Decimal<18, 2> value = revalue(s);
      if (!flow_shares.is_zero())
        flow_value += value - Decimal<18, 2>::product(s.nav, s.shares - flow_shares);
      if (s.next < txs.size()) queue_.push({txs[s.next].date, i});
    }
    out.before_flows = total_ - flow_value;
    return out;
  }

  // Moves to the end of day `d` with no transactions left before it: from today on, every
  // fund is valued at its own NAV.
  void at(DayNumber d) {
    // The switch to the funds' own NAVs happens once and is not undone; before today the NAV of
    // the last transaction stands.
    if (today_nav_ || d < today_) return;
    today_nav_ = true;
    for (State& s : states_) {
      s.nav = s.fund->nav;
      revalue(s);
    }
  }

  [[nodiscard]] Decimal<18, 2> total() const { return total_; }

 private:
  struct State {
    const Fund* fund = nullptr;
    std::size_t next = 0;
    Decimal<18, 3> shares;
    Decimal<7, 2> nav;
    Decimal<18, 2> value;
  };
  // Moves the total by the fund's change alone, so the other funds need not be summed again.
  Decimal<18, 2> revalue(State& s) {
    const auto value = Decimal<18, 2>::product(s.nav, s.shares);
    total_ += value - s.value;
    s.value = value;
    return value;
  }

  using Entry = std::pair<DayNumber, std::size_t>;
  DayNumber today_;
  bool today_nav_ = false;
  std::vector<State> states_;
  // The earliest date is on top; a fund has at most one entry, its next transaction, and none once
  // it has run out.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  Decimal<18, 2> total_;
};

Rate none(std::string reason) {
  return {std::nullopt, std::move(reason)};
}

// The caller must rule out a zero `b`, as sub_period does.
double ratio(Decimal<18, 2> a, Decimal<18, 2> b) {
  return static_cast<double>(a.units()) / static_cast<double>(b.units());
}

}  // namespace

Kind kind_of(std::string_view action) {
  const std::string_view a = trim_right(action);
  if (a == "Deposit") return Kind::kDeposit;
  if (a == "Withdraw") return Kind::kWithdraw;
  return Kind::kEarning;
}

void DayOrder::add(DayNumber date, Kind kind, Decimal<18, 2> amount, Decimal<7, 2> nav,
                   Decimal<18, 3> shares) {
  if (!is_valid_date(date)) {
    undated_.push_back({date, kind, amount, nav, shares});
    return;
  }
  // One slot per calendar day, allocated once and kept for later rounds, since take() clears only
  // the days used.
  if (days_.empty()) days_.resize(static_cast<std::size_t>(kLastDay - kFirstDay + 1));
  Slot& slot = days_[static_cast<std::size_t>(date - kFirstDay)];
  const auto k = static_cast<std::size_t>(kind);
  slot.amount[k] += amount;
  slot.shares[k] += shares;
  slot.nav = nav;
  slot.kinds = static_cast<std::uint8_t>(slot.kinds | (1u << k));
  // last_ below first_ means no day is used yet, so the first date sets both ends.
  if (last_ < first_) first_ = last_ = date;
  first_ = std::min(first_, date);
  last_ = std::max(last_, date);
}

std::vector<Transaction> DayOrder::take() {
  std::vector<Transaction> out;
  // No date (0) comes before every day, as in the registry key; a date beyond the
  // calendar after them.
  std::stable_sort(undated_.begin(), undated_.end(),
                   [](const Transaction& a, const Transaction& b) { return a.date < b.date; });
  const auto later = std::find_if(undated_.begin(), undated_.end(),
                                  [](const Transaction& t) { return t.date > kLastDay; });
  out.insert(out.end(), undated_.begin(), later);
  // Does not run when no day was used. Within a day the sums come out in the order of Kind, all at
  // the day's last NAV.
  for (DayNumber d = first_; d <= last_; ++d) {
    Slot& slot = days_[static_cast<std::size_t>(d - kFirstDay)];
    for (std::size_t k = 0; k < 3; ++k)
      if (slot.kinds & (1u << k))
        out.push_back({d, static_cast<Kind>(k), slot.amount[k], slot.nav, slot.shares[k]});
    slot = Slot{};
  }
  out.insert(out.end(), later, undated_.end());
  undated_.clear();
  first_ = 0, last_ = -1;
  return out;
}

Rate percent_of_factor(double factor) {
  // Catches an overflowed power or exponential before it is turned into a decimal.
  if (!std::isfinite(factor)) return none("too large a rate");
  const double percent = (factor - 1.0) * 100.0;
  if (!Decimal<18, 2>::fits(percent)) return none("too large a rate");
  return {Decimal<18, 2>::from_double(percent), {}};
}

Figures compute(const std::vector<const Fund*>& funds, Period period, DayNumber today) {
  Figures f;
  DayNumber first = kNoDate;
  for (const Fund* fund : funds)
    for (const Transaction& t : fund->transactions)
      if (is_valid_date(t.date)) {
        // The transactions are in date order, so a fund's first valid date is its earliest and the
        // rest can be skipped.
        if (first == kNoDate || t.date < first) first = t.date;
        break;
      }
  f.end = period.to != kNoDate ? period.to : today;
  f.start = period.from != kNoDate ? period.from : (first != kNoDate ? first : f.end);

  Sweep sweep(funds, today);
  // Earlier transactions only build up the start value; their flows are dropped.
  while (sweep.next() && *sweep.next() < f.start)
    (void)sweep.day(*sweep.next());
  sweep.at(f.start - 1);
  f.start_value = sweep.total();

  std::vector<Flow> flows;
  double growth = 1.0;
  Decimal<18, 2> after = f.start_value;  // the value after the last flows
  std::string twr_missing;
  // Chains the growth from just after one day's flows to just before the next. 1000.00 grown to
  // 1100.00, then 500.00 deposited and 1600.00 grown to 1760.00, gives 1.1 * 1.1 = 1.21, or 21 %.
  // A stretch that starts and ends at zero leaves the growth as it is.
  const auto sub_period = [&](Decimal<18, 2> value) {
    if (!after.is_zero()) {
      if (value.units() < 0 || after.units() < 0) twr_missing = "a value below zero";
      growth *= ratio(value, after);
    } else if (!value.is_zero()) {
      twr_missing = "value grown from nothing";
    }
  };
  // Tells a fund that never held money from one that did not grow, as both leave the growth at 1.
  bool held = !f.start_value.is_zero();
  while (f.start <= f.end && sweep.next() && *sweep.next() <= f.end) {
    const DayNumber d = *sweep.next();
    const Sweep::Day day = sweep.day(d);
    // Earnings alone do not cut the period; their shares count as growth.
    if (!day.flows) continue;
    f.deposits += day.deposits;
    f.withdrawals += day.withdrawals;
    flows.push_back({d, (day.deposits - day.withdrawals).units()});
    sub_period(day.before_flows);
    after = sweep.total();
    held = held || !after.is_zero();
  }
  // Must come before the total is read: a period that reaches today ends at the funds' own NAVs,
  // even with no transaction that day.
  sweep.at(f.end);
  f.end_value = sweep.total();
  f.gain = f.end_value - f.start_value - f.deposits + f.withdrawals;
  sub_period(f.end_value);

  f.money_weighted =
      money_weighted(f.start, f.end, f.start_value.units(), flows, f.end_value.units());
  // Both ends count, so a period of one day has 1 and the exponent below never divides by zero.
  const DayNumber days = f.end + 1 - f.start;
  if (days <= 0) {
    f.time_weighted = none("ends before it starts");
  } else if (!twr_missing.empty()) {
    f.time_weighted = none(twr_missing);
  } else if (!held) {
    f.time_weighted = none("no money was in the fund");
  } else {
    f.time_weighted = percent_of_factor(growth);
  }
  // Uses the unrounded growth: 1.21 over 730 days is 1.21 ^ 0.5 = 1.10, or 10 % per year. Without
  // a rate, the reason is carried over.
  if (f.time_weighted.percent)
    f.time_weighted_per_year = percent_of_factor(std::pow(growth, 365.0 / days));
  else
    f.time_weighted_per_year = f.time_weighted;
  return f;
}

Figures compute(const Fund& fund, Period period, DayNumber today) {
  return compute(std::vector<const Fund*>{&fund}, period, today);
}

std::vector<Point> history(const std::vector<const Fund*>& funds,
                           const std::vector<DayNumber>& dates, DayNumber today) {
  std::vector<Point> out;
  out.reserve(dates.size());
  Sweep sweep(funds, today);
  Decimal<18, 2> money_in;
  // One sweep serves all the dates, so they must ascend; an earlier date after a later one would
  // get the later state.
  for (const DayNumber date : dates) {
    while (sweep.next() && *sweep.next() <= date) {
      const Sweep::Day day = sweep.day(*sweep.next());
      money_in += day.deposits - day.withdrawals;
    }
    sweep.at(date);
    out.push_back({date, sweep.total(), money_in});
  }
  return out;
}

}  // namespace kestrel::returns
