#pragma once

#include <functional>
#include <optional>

#include "core/decimal.h"
#include "data/fund_update.h"
#include "program/station.h"

// Writes to the fund in the ACCOUNTS record buffer made on the side of another task (a
// NAV typed, a transaction written, a registry browser left): the fund is read again by
// its record number under a hold just before the write and only the fields meant change,
// so that what another station changed meanwhile stays. A fund deleted meanwhile, or
// whose slot another fund took, stays deleted and is not touched.
namespace kestrel {

// How such a write ended (data/fund_update.h).
using FundWrite = data::FundWrite;

// Re-reads fund `n` (slot generation `generation`) under a hold, applies `change` to the
// record as stored and rewrites it. Another station that writes the fund between the
// re-read and the write (after taking over this station's hold as abandoned) makes it try
// again, up to three times.
FundWrite rewrite_fund(Station& st, data::RecordNumber n, std::uint32_t generation,
                       const std::function<void(data::AccountRecord& stored)>& change);

// The fund's NAV: `nav` becomes the fund's NAV (none: it stays as stored), and its marker
// tells how it moved from the NAV stored just before the write: the down arrow, the up
// arrow or "=". PREVIOUS_NAV is the NAV stored before.
FundWrite write_fund_nav(Station& st, std::optional<Decimal<7, 2>> nav);

// The fund's total shares, as the registry browser leaves it: `total` counts them while
// the fund is held (data::rewrite_fund_shares).
FundWrite write_fund_shares(Station& st, const std::function<Decimal<13, 3>()>& total);

}  // namespace kestrel
