#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/date.h"
#include "core/decimal.h"
#include "data/records.h"
#include "data/service.h"
#include "data/table.h"

// Writes to a fund made on the side of another task (a NAV typed, a transaction written, a
// registry left, a file imported): the fund is read again by its record number under a
// hold just before the write and only the fields meant change, so that what another
// station changed meanwhile stays. A fund deleted meanwhile, or whose slot another fund
// took, stays deleted and is not touched.
namespace kestrel::domain {

// How such a write ended.
enum class FundWrite {
  kWritten,  // the record buffer holds the fund as written
  kGone,     // deleted meanwhile: nothing written; the buffer keeps what it held
  kFailed,   // the file refused: nothing written
};

// The end of such a write, and for kFailed the ACCOUNTS file's refusal.
struct [[nodiscard]] FundWriteResult {
  FundWrite outcome = FundWrite::kFailed;
  data::Status status;
  bool operator==(FundWrite o) const { return outcome == o; }
};

// A fund as it was read: its record number and its slot's generation (a slot that another
// fund took since counts as this fund deleted).
struct StoredFund {
  data::RecordNumber record = 0;
  std::uint32_t generation = 0;
};

// The fund read last into the record buffer of `accounts`.
[[nodiscard]] StoredFund current_fund(data::Table<data::AccountRecord>& accounts);

// Re-reads `fund` of `accounts` under a hold, applies `change` to the record as stored and
// rewrites it. Another station that writes the fund between the re-read and the write
// (after taking over this station's hold as abandoned) makes it try again, up to three
// times. A hold of another station is waited for as the update sequence waits (`files`'
// stale wait meanwhile).
FundWriteResult rewrite_fund(data::Table<data::AccountRecord>& accounts, data::Service& files,
                             StoredFund fund,
                             const std::function<void(data::AccountRecord& stored)>& change);

// The fund's NAV: `nav` becomes its NAV (none: it stays as stored), and its marker tells
// how it moved from the NAV stored just before the write: the down arrow, the up arrow or
// "=". `before`, when given, receives the NAV stored before.
FundWriteResult write_fund_nav(data::Table<data::AccountRecord>& accounts, data::Service& files,
                               StoredFund fund, std::optional<Decimal<7, 2>> nav,
                               Decimal<7, 2>* before = nullptr);

// The fund's shares set to its registry's total, which `total` counts while the fund is
// held: a total counted before another station's transaction then never overwrites the
// one that station wrote after it, and the last write holds the total of every
// transaction written before it.
FundWriteResult write_fund_shares(data::Table<data::AccountRecord>& accounts, data::Service& files,
                                  StoredFund fund, const std::function<Decimal<13, 3>()>& total);

// The NAV and marker that a fund's transactions leave, in the order they are written: each
// one sets the marker from the NAV before it; one that sets the NAV (dated today, or the
// first of the registry) sets it.
class NavFold {
 public:
  // A row written to a registry that held `held` records before it.
  void row(const data::RegistryRecord& rec, DayNumber today, std::uint32_t held);
  // Applies them to the fund as stored: the NAV of every row before the last, then the
  // last one's write, whose marker counts.
  void apply(data::AccountRecord& stored) const;

 private:
  bool any_ = false;
  std::optional<Decimal<7, 2>> latest_;  // the NAV set last by the rows before the last one
  std::optional<Decimal<7, 2>> last_;    // what the last row sets
};

// The marker of a NAV that moved from `before` to `after`: the down arrow, the up arrow
// or "=".
[[nodiscard]] char nav_marker(Decimal<7, 2> before, Decimal<7, 2> after);

// The NAV update of a stored fund: `nav` becomes its NAV (none: it stays) and its marker
// tells how it moved from the NAV stored before, which is returned.
Decimal<7, 2> set_fund_nav(data::AccountRecord& stored, std::optional<Decimal<7, 2>> nav);

}  // namespace kestrel::domain
