#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/date.h"
#include "core/decimal.h"
#include "data/records.h"

// The rules by which a transaction's figures are completed before it is stored, shared by
// the transaction form and the import: a withdrawal's amount and shares are negative
// whatever sign they were given, the shares are worked out from the amount and the NAV,
// or the NAV from the amount and the shares, exactly.
namespace kestrel::domain {

using Amount = Decimal<11, 2>;
using Nav = Decimal<7, 2>;
using TransactionShares = Decimal<9, 3>;

// The four actions, as they are stored.
inline constexpr std::string_view kDeposit = "Deposit";
inline constexpr std::string_view kWithdraw = "Withdraw";
inline constexpr std::string_view kInterest = "Interest";
inline constexpr std::string_view kCapitalGain = "Capital Gain";

[[nodiscard]] bool is_withdrawal(const data::RegistryRecord& r);

// A withdrawal's amount made negative; other actions keep theirs.
void sign_amount(data::RegistryRecord& r);
// A withdrawal's shares made negative; other actions keep theirs.
void sign_shares(data::RegistryRecord& r);
// shares = amount / NAV, rounded once to 3 decimals (a withdrawal's amount is negative by
// now, and so are its shares). Clipped to the field: see shares_quotient_fits.
void shares_from_nav(data::RegistryRecord& r);
// NAV = amount / shares, rounded once to 2 decimals, after a withdrawal's shares are made
// negative (negative shares of a negative amount: the NAV comes out positive).
void nav_from_shares(data::RegistryRecord& r);

// Whether amount / nav, rounded to 3 decimals, lies within the shares field (the form
// refuses shares it cannot show; the clipped quotient would be another figure).
[[nodiscard]] bool shares_quotient_fits(Amount amount, Nav nav);
// Whether amount / shares, rounded to 2 decimals, lies within the NAV field.
[[nodiscard]] bool nav_quotient_fits(Amount amount, TransactionShares shares);

// The first figure of a completed transaction that the transaction form's fields cannot
// show (and so the form could not save the transaction again): its name ("amount", "nav",
// "shares") and the most the field shows. Nothing when all fit. Figures that come from
// elsewhere (an import) are held to what the form takes; the record's fields hold more.
struct FigureBeyondForm {
  std::string_view figure;
  std::string_view most;
};
[[nodiscard]] std::optional<FigureBeyondForm> beyond_form(const data::RegistryRecord& r);
// For a fund's NAV that the NAV fields of the screens cannot show, the most they show;
// nothing when it shows.
[[nodiscard]] std::optional<std::string_view> nav_beyond_screens(Nav nav);

// A transaction sets its fund's NAV when it is dated today or is the first of the
// registry (`records_before`: the registry's transactions just before it is written).
[[nodiscard]] bool sets_fund_nav(DayNumber date, DayNumber today, std::uint32_t records_before);

}  // namespace kestrel::domain
