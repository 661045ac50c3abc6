#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/decimal.h"
#include "data/records.h"
#include "data/service.h"
#include "data/table.h"

// Writes to a fund made on the side of another task (a NAV typed, a transaction written, a
// registry left, a file imported): the fund is read again by its record number under a
// hold just before the write and only the fields meant change, so that what another
// station changed meanwhile stays. A fund deleted meanwhile, or whose slot another fund
// took, stays deleted and is not touched.
namespace kestrel::data {

// How such a write ended.
enum class FundWrite {
  kWritten,  // the record buffer holds the fund as written
  kGone,     // deleted meanwhile: nothing written; the buffer keeps what it held
  kFailed,   // the file refused: the error is the ACCOUNTS file's, nothing written
};

// Re-reads fund `n` (slot generation `generation`) of `accounts` under a hold, applies
// `change` to the record as stored and rewrites it. Another station that writes the fund
// between the re-read and the write (after taking over this station's hold as abandoned)
// makes it try again, up to three times. A hold of another station is waited for as the
// update sequence waits (`files`' stale wait meanwhile).
FundWrite rewrite_fund(Table<AccountRecord>& accounts, Service& files, RecordNumber n,
                       std::uint32_t generation,
                       const std::function<void(AccountRecord& stored)>& change);

// The fund's shares set to its registry's total, which `total` counts while the fund is
// held: a total counted before another station's transaction then never overwrites the
// one that station wrote after it, and the last write holds the total of every
// transaction written before it.
FundWrite rewrite_fund_shares(Table<AccountRecord>& accounts, Service& files, RecordNumber n,
                              std::uint32_t generation,
                              const std::function<Decimal<13, 3>()>& total);

// The marker of a NAV that moved from `before` to `after`: the down arrow, the up arrow
// or "=".
[[nodiscard]] char nav_marker(Decimal<7, 2> before, Decimal<7, 2> after);

// The NAV update of a stored fund: `nav` becomes its NAV (none: it stays) and its marker
// tells how it moved from the NAV stored before, which is returned.
Decimal<7, 2> set_fund_nav(AccountRecord& stored, std::optional<Decimal<7, 2>> nav);

}  // namespace kestrel::data
