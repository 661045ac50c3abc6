/*
 * Totals a registry's transactions and caches the result against the file's change counter. A
 * lookup through current() rescans only when that counter differs from the stored one; own_write()
 * instead adjusts the cached sums after a local write, so it needs the counter read before that
 * write. A scan goes through the table's own record buffer and clears it at the end, so values
 * being edited in registry.rec do not survive it. The growth calculation is independent of this
 * state.
 */
#include "domain/breakdown.h"

#include "core/text.h"
#include "domain/transaction_rules.h"

namespace kestrel::domain {

void RegistrySums::add(const data::RegistryRecord& r, int sign) {
  const auto shares = Decimal<18, 3>::from(r.shares);
  const auto amount = Decimal<18, 2>::from(r.transaction);
  total_shares = sign > 0 ? total_shares + shares : total_shares - shares;
  dollars_in_fund = sign > 0 ? dollars_in_fund + amount : dollars_in_fund - amount;
  const std::string_view action = trim_right(r.action.view());
  if (action == kDeposit) purchases = sign > 0 ? purchases + amount : purchases - amount;
  if (action == kCapitalGain || action == kInterest)
    reinvestments = sign > 0 ? reinvestments + amount : reinvestments - amount;
}

const RegistrySums& RegistryFigures::current(data::Table<data::RegistryRecord>& registry) {
  const std::uint64_t now = registry.state().counter;
  if (!valid_at_ || *valid_at_ != now) recompute(registry);
  return sums_;
}

RegistrySums registry_sums(data::Table<data::RegistryRecord>& registry, std::uint64_t* counter) {
  RegistrySums sums;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint64_t before = registry.state().counter;
    // Each attempt starts from zero, or a repeated pass would count records twice.
    sums = RegistrySums{};
    (void)registry.position(data::Start::records());
    while (registry.next().ok())
      sums.add(registry.rec);
    (void)registry.clear();
    const std::uint64_t after = registry.state().counter;
    if (counter) *counter = after;
    if (after == before) break;
  }
  return sums;
}

void RegistryFigures::recompute(data::Table<data::RegistryRecord>& registry) {
  std::uint64_t after = 0;
  sums_ = registry_sums(registry, &after);
  valid_at_ = after;
}

void RegistryFigures::own_write(data::Table<data::RegistryRecord>& registry,
                                std::optional<std::uint64_t> before,
                                const std::optional<data::RegistryRecord>& removed,
                                const std::optional<data::RegistryRecord>& added) {
  const std::uint64_t now = registry.state().counter;
  // With sums valid at 7 and before 7, a counter of 8 means this write alone; 9 means something
  // else changed too.
  if (!before || !valid_at_ || *valid_at_ != *before || now != *before + 1) {
    valid_at_.reset();  // other changes came with it: the next use recomputes
    return;
  }
  // A change passes both records: 100.00 out and 120.00 in raises the fund by 20.00.
  if (removed) sums_.add(*removed, -1);
  if (added) sums_.add(*added, 1);
  valid_at_ = now;
}

Decimal<18, 2> growth_percent(Decimal<18, 2> cash_value, Decimal<18, 2> purchases) {
  if (purchases.is_zero()) return {};
  __extension__ using Wide = __int128;
  // In hundredths of a percent: (cash - purchases) x 100 x 100 / purchases.
  const Wide num = static_cast<Wide>(cash_value.units() - purchases.units()) * 10000;
  const Wide den = purchases.units();
  Wide q = num / den;
  const Wide r = num % den;
  const Wide twice = 2 * (r < 0 ? -r : r);
  // Division truncates toward zero, so a remainder of half the divisor or more moves q away from
  // zero. Cash 5.00 on purchases 3.00 gives 6666 remainder 200, hence 66.67. The sign comes from
  // the operands because q may be 0.
  if (twice >= (den < 0 ? -den : den)) q += (num < 0) != (den < 0) ? -1 : 1;
  const Wide limit = Decimal<18, 2>::kMaxUnits;
  // Clamped while still wide, since narrowing first could lose high bits.
  if (q > limit) q = limit;
  if (q < -limit) q = -limit;
  return Decimal<18, 2>::from_units(static_cast<std::int64_t>(q));
}

}  // namespace kestrel::domain
