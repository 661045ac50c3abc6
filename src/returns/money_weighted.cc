// The money-weighted rate: a root of the value of the money at the end, as a function of
// the rate, found by bracketing and bisection.
#include <cmath>

#include "returns/returns.h"

namespace kestrel::returns {
namespace {

// Rates are looked for with ln(1 + r) in [-kReach, kReach]: from a loss of all but
// e^-30 of the money to a growth of e^30 per year.
constexpr double kReach = 30.0;
constexpr double kFirstStep = 1e-4;

struct Term {
  double years;  // from the money's date to the end of the period
  double amount;
};

// The sign of (the money compounded at ln(1 + r) = u) - end. For u > 0 every term is
// divided by e^(T u), T the longest time, so that nothing overflows; the sign is the same.
class EndValue {
 public:
  EndValue(std::vector<Term> terms, double end) : terms_(std::move(terms)), end_(end) {
    for (const Term& t : terms_)
      longest_ = std::max(longest_, t.years);
  }
  [[nodiscard]] double operator()(double u) const {
    const double shift = u > 0 ? longest_ : 0.0;
    double sum = -end_ * std::exp(-shift * u);
    for (const Term& t : terms_)
      sum += t.amount * std::exp((t.years - shift) * u);
    return sum;
  }

 private:
  std::vector<Term> terms_;
  double end_;
  double longest_ = 0.0;
};

int sign(double v) {
  return (v > 0) - (v < 0);
}

}  // namespace

Rate money_weighted(DayNumber start, DayNumber end, std::int64_t start_cents,
                    const std::vector<Flow>& flows, std::int64_t end_cents) {
  if (end < start) return {std::nullopt, "ends before it starts"};
  std::vector<Term> terms;
  terms.reserve(flows.size() + 1);
  // Money counts from the start of its day to the end of the period's last day.
  const auto years = [end](DayNumber d) { return static_cast<double>(end + 1 - d) / 365.0; };
  if (start_cents != 0) terms.push_back({years(start), static_cast<double>(start_cents)});
  for (const Flow& f : flows)
    if (f.cents != 0) terms.push_back({years(f.date), static_cast<double>(f.cents)});
  if (terms.empty())
    return {std::nullopt, end_cents == 0 ? "no money was put in" : "no rate fits the end value"};
  const EndValue g(std::move(terms), static_cast<double>(end_cents));

  // The bracket nearest to a rate of 0, walking outward on both sides in doubling steps.
  double lo = 0, hi = 0;
  const double at_zero = g(0.0);
  bool found = at_zero == 0.0;
  double inner_up = 0.0, inner_down = 0.0;
  int s_up = sign(at_zero), s_down = s_up;
  for (double step = kFirstStep; !found && step <= 2 * kReach; step *= 2) {
    const double up = std::min(step, kReach), down = -up;
    const int su = sign(g(up));
    if (su != s_up) {
      lo = inner_up, hi = up, found = true;
      break;
    }
    const int sd = sign(g(down));
    if (sd != s_down) {
      lo = down, hi = inner_down, found = true;
      break;
    }
    inner_up = up, inner_down = down;
    if (up == kReach) break;
  }
  if (!found) {
    // All the money lost: a rate of -100 %, which no finite bracket reaches.
    if (end_cents == 0 && s_down > 0) return percent_of_factor(0.0);
    return {std::nullopt, "no rate fits the end value"};
  }
  if (lo != hi) {
    const int s_lo = sign(g(lo));
    for (int i = 0; i < 200 && hi - lo > 1e-15 * std::max(1.0, std::abs(lo)); ++i) {
      const double mid = lo + (hi - lo) / 2;
      const int s = sign(g(mid));
      if (s == 0) {
        lo = hi = mid;
        break;
      }
      (s == s_lo ? lo : hi) = mid;
    }
  }
  return percent_of_factor(std::exp(lo + (hi - lo) / 2));
}

}  // namespace kestrel::returns
