#pragma once

#include "core/picture.h"

// The display formats of the screens and the value layouts of the reports. Each is a
// picture; the widths are part of the screen and report layouts.
namespace kestrel::formats {

inline constexpr Picture kNav{"$9,999.99"};
inline constexpr Picture kShares{"9,999,999.999"};
inline constexpr Picture kMoney{"$9,999,999.99"};
inline constexpr Picture kSignedMoney{"$-9,999,999.99"};
inline constexpr Picture kSignedShares{"-99,999.999"};
inline constexpr Picture kTransactionShares{"99,999.999"};
inline constexpr Picture kPercent{"-999.99", Picture::Zero::kShown};
inline constexpr Picture kDate{"mm/dd/yy"};

// Report columns.
inline constexpr Picture kReportNav{"$9,990.00"};
inline constexpr Picture kReportShares{"9,999,990.000"};
inline constexpr Picture kReportFundValue{"$99,999,990.00"};
inline constexpr Picture kReportTotalValue{"$9999,999,990.00"};
inline constexpr Picture kReportSignedMoney{"$-9,999,990.00"};
inline constexpr Picture kReportSignedShares{"-99,990.000"};
inline constexpr Picture kReportGrandTotal{"$9,999,999,990.00"};
inline constexpr Picture kReportPage{"990", Picture::Zero::kShown};
inline constexpr Picture kReportDate{"mm/dd/yy"};

}  // namespace kestrel::formats
