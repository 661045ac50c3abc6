#pragma once

#include <cstdint>
#include <optional>

#include "core/decimal.h"
#include "data/records.h"
#include "data/table.h"

// The figures of a fund's registry that the browser shows under its list: sums over every
// transaction, exact, and kept equal to the registry as it stands for every station.
namespace kestrel::domain {

struct RegistrySums {
  Decimal<18, 3> total_shares;
  Decimal<18, 2> dollars_in_fund;  // every amount: deposits and income in, withdrawals out
  Decimal<18, 2> purchases;        // the deposits
  Decimal<18, 2> reinvestments;    // capital gains and interest

  // Adds one transaction's part (sign -1: takes it away again).
  void add(const data::RegistryRecord& r, int sign = 1);
};

// The sums over every transaction of `registry`, in one pass in record order; another
// station's change during the pass makes it run again (three passes at most), so that
// they are those of one state of the file. `counter`, when given, receives the registry's
// change counter after the last pass.
[[nodiscard]] RegistrySums registry_sums(data::Table<data::RegistryRecord>& registry,
                                         std::uint64_t* counter = nullptr);

// The sums, valid for the registry's change counter at which they were made. A pass
// recomputes them in one pass over the file only when the counter moved otherwise than
// by this station's own writes.
class RegistryFigures {
 public:
  // The sums for the registry as it stands now.
  const RegistrySums& current(data::Table<data::RegistryRecord>& registry);
  // The counter the sums are valid for (none: not made yet, or stale).
  [[nodiscard]] std::optional<std::uint64_t> valid_at() const { return valid_at_; }
  // This station wrote one transaction: `removed` (a change's or a delete's values before)
  // and `added` (an add's or a change's values as written). When that write is the only
  // change since the sums were valid at `before`, they follow it; otherwise the next
  // current() recomputes them.
  void own_write(data::Table<data::RegistryRecord>& registry, std::optional<std::uint64_t> before,
                 const std::optional<data::RegistryRecord>& removed,
                 const std::optional<data::RegistryRecord>& added);

 private:
  void recompute(data::Table<data::RegistryRecord>& registry);
  RegistrySums sums_;
  std::optional<std::uint64_t> valid_at_;
};

// The breakdown's growth: (cash value - purchases) / purchases x 100, exact and rounded
// once to 2 decimals; 0 when there are no purchases.
[[nodiscard]] Decimal<18, 2> growth_percent(Decimal<18, 2> cash_value, Decimal<18, 2> purchases);

}  // namespace kestrel::domain
