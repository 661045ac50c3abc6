/*
 * Completes a transaction's figures and tests whether they fit the record and the form. The sign
 * functions come first: shares_from_nav takes the amount's sign as it finds it, while
 * nav_from_shares signs the shares itself. The two fits functions work out the same quotients in a
 * wider type, so a caller can ask before a result is clipped.
 */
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
  // The stored action may carry trailing blanks, so these are cut before the comparison, which
  // minds case.
  return trim_right(r.action.view()) == kWithdraw;
}

void sign_amount(RegistryRecord& r) {
  // Taking the magnitude first makes this repeatable: 50.00 and -50.00 both become -50.00.
  if (is_withdrawal(r)) r.transaction = -magnitude(r.transaction);
}

void sign_shares(RegistryRecord& r) {
  if (is_withdrawal(r)) r.shares = -magnitude(r.shares);
}

void shares_from_nav(RegistryRecord& r) {
  // An amount of -100.00 at a NAV of 12.50 gives -8.000 shares.
  r.shares = TransactionShares::quotient(r.transaction, r.nav);
}

void nav_from_shares(RegistryRecord& r) {
  sign_shares(r);
  r.nav = Nav::quotient(r.transaction, r.shares);
}

bool shares_quotient_fits(Amount amount, Nav nav) {
  // Wide enough for the largest amount over the smallest NAV.
  const auto q = Decimal<18, 3>::quotient(amount, nav);
  // Both bounds are tested because a withdrawal's quotient is negative.
  return q.units() <= TransactionShares::kMaxUnits && q.units() >= -TransactionShares::kMaxUnits;
}

bool nav_quotient_fits(Amount amount, TransactionShares shares) {
  const auto q = Decimal<18, 2>::quotient(amount, shares);
  return q.units() <= Nav::kMaxUnits && q.units() >= -Nav::kMaxUnits;
}

namespace {

// The figure a field shows, by its magnitude (the form's fields take no sign): nothing
// when it shows, else the most the field shows, as its picture writes it.
template <int T, int D>
std::optional<std::string_view> beyond(const Picture& field, Decimal<T, D> v) {
  if (field.shows(v < Decimal<T, D>{} ? -v : v)) return std::nullopt;
  std::string_view most = field.pattern();
  // Leading '$' and '-' are dropped, so a pattern "-$999.99" would be reported as "999.99".
  while (!most.empty() && (most.front() == '$' || most.front() == '-'))
    most.remove_prefix(1);
  return most;
}

}  // namespace

std::optional<FigureBeyondForm> beyond_form(const data::RegistryRecord& r) {
  // The order decides which figure is named when several are too large: amount, then NAV, then
  // shares.
  if (const auto most = beyond(formats::kMoney, r.transaction)) return {{"amount", *most}};
  if (const auto most = beyond(formats::kNav, r.nav)) return {{"nav", *most}};
  if (const auto most = beyond(formats::kTransactionShares, r.shares)) return {{"shares", *most}};
  return std::nullopt;
}

std::optional<std::string_view> nav_beyond_screens(Nav nav) {
  return beyond(formats::kNav, nav);
}

bool sets_fund_nav(DayNumber date, DayNumber today, std::uint32_t records_before) {
  // The first record sets the NAV even when it is dated in the past.
  return date == today || records_before == 0;
}

}  // namespace kestrel::domain
