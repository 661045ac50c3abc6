#include "domain/transaction_rules.h"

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

bool sets_fund_nav(DayNumber date, DayNumber today, std::uint32_t records_before) {
  return date == today || records_before == 0;
}

}  // namespace kestrel::domain
