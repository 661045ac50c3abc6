#include "domain/transaction_rules.h"

#include "core/formats.h"
#include "core/text.h"

namespace kestrel::domain {
namespace {

using data::RegistryRecord;

template <int T, int D>
Decimal<T, D> magnitude(Decimal<T, D> v) {
  return v < Decimal<T, D>{} ? -v : v;
}

}  // namespace

bool is_withdrawal(const RegistryRecord& r) {
  return trim_right(r.action.view()) == kWithdraw;
}

void sign_amount(RegistryRecord& r) {
  if (is_withdrawal(r)) r.transaction = -magnitude(r.transaction);
}

void sign_shares(RegistryRecord& r) {
  if (is_withdrawal(r)) r.shares = -magnitude(r.shares);
}

void shares_from_nav(RegistryRecord& r) {
  r.shares = TransactionShares::quotient(r.transaction, r.nav);
}

void nav_from_shares(RegistryRecord& r) {
  sign_shares(r);
  r.nav = Nav::quotient(r.transaction, r.shares);
}

bool shares_quotient_fits(Amount amount, Nav nav) {
  // Wide enough for the largest amount over the smallest NAV.
  const auto q = Decimal<18, 3>::quotient(amount, nav);
  return q.units() <= TransactionShares::kMaxUnits && q.units() >= -TransactionShares::kMaxUnits;
}

bool nav_quotient_fits(Amount amount, TransactionShares shares) {
  const auto q = Decimal<18, 2>::quotient(amount, shares);
  return q.units() <= Nav::kMaxUnits && q.units() >= -Nav::kMaxUnits;
}

std::optional<FigureBeyondForm> beyond_form(const data::RegistryRecord& r) {
  // The form's fields take the figures without their sign.
  const auto magnitude = [](auto v) { return v < decltype(v){} ? -v : v; };
  if (!formats::kMoney.shows(magnitude(r.transaction))) {
    return FigureBeyondForm{"amount", "9,999,999.99"};
  }
  if (!nav_shows(r.nav)) return FigureBeyondForm{"nav", "9,999.99"};
  if (!formats::kTransactionShares.shows(magnitude(r.shares))) {
    return FigureBeyondForm{"shares", "99,999.999"};
  }
  return std::nullopt;
}

bool nav_shows(Nav nav) {
  return formats::kNav.shows(nav < Nav{} ? -nav : nav);
}

bool sets_fund_nav(DayNumber date, DayNumber today, std::uint32_t records_before) {
  return date == today || records_before == 0;
}

}  // namespace kestrel::domain
