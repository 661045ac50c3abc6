#pragma once

#include "core/decimal.h"

namespace kestrel::domain {

// The value of a fund's holding, as the fund list, the breakdown, the reports and the
// export show it: NAV times shares, exact and rounded once to the cent.
template <int T, int D>
[[nodiscard]] Decimal<18, 2> fund_value(Decimal<7, 2> nav, Decimal<T, D> shares) {
  return Decimal<18, 2>::product(nav, shares);
}

}  // namespace kestrel::domain
