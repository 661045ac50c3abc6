/*
 * Writes changes into stored funds without losing what another station wrote meanwhile. A caller
 * notes the fund with current_fund while its record is in the buffer. write_fund_nav and
 * write_fund_shares then pass a small change function to rewrite_fund, which has rewrite_once read
 * the record again, apply the change and write. NavFold gathers the effect of several transaction
 * rows, so that one such change can apply them together.
 */
#include "domain/fund_update.h"

#include "core/cp437.h"
#include "data/update_sequence.h"
#include "domain/transaction_rules.h"

namespace kestrel::domain {
namespace {

using data::AccountRecord;
using data::Table;

FundWriteResult rewrite_once(Table<AccountRecord>& accounts, data::Service& files, StoredFund fund,
                             const std::function<void(AccountRecord&)>& change) {
  // The re-read uses the same buffer, so the caller's record is copied first and put back on both
  // kGone exits below.
  const AccountRecord as_read = accounts.rec;
  const data::Status read = data::update_steps::hold_and_read(accounts, fund.record, files);
  if (read.is(data::kRecordNotFound)) {
    accounts.rec = as_read;
    return {FundWrite::kGone, {}};
  }
  // A record number alone does not identify a fund: a matching number with a different generation
  // is a reused slot.
  if (read.ok() && accounts.file().current().generation != fund.generation) {
    // Deleted meanwhile, and the slot taken by another fund: that fund is not touched.
    (void)accounts.release();
    (void)accounts.read(0);  // no current record: the fund is gone
    accounts.rec = as_read;
    return {FundWrite::kGone, {}};
  }
  if (!read.ok()) return {FundWrite::kFailed, read};
  // The change works on the record just read, so fields it leaves alone keep their stored values.
  change(accounts.rec);
  const data::Status written = accounts.rewrite();
  return {written.ok() ? FundWrite::kWritten : FundWrite::kFailed, written};
}

}  // namespace

StoredFund current_fund(Table<AccountRecord>& accounts) {
  return {accounts.current_record(), accounts.file().current().generation};
}

FundWriteResult rewrite_fund(Table<AccountRecord>& accounts, data::Service& files, StoredFund fund,
                             const std::function<void(AccountRecord&)>& change) {
  if (fund.record == 0) return {FundWrite::kGone, {}};
  FundWriteResult result;
  // Only kRecordChanged leads to another attempt. Each attempt calls `change` again on a newly
  // read record, so it must give a right result when run more than once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = rewrite_once(accounts, files, fund, change);
    if (result.outcome != FundWrite::kFailed || !result.status.is(data::kRecordChanged)) break;
  }
  if (result.outcome == FundWrite::kFailed &&
      (result.status.is(data::kRecordNotFound) || result.status.is(data::kRecordNotAvailable)))
    return {FundWrite::kGone, {}};  // deleted between the re-read and the write
  return result;
}

FundWriteResult write_fund_nav(Table<AccountRecord>& accounts, data::Service& files,
                               StoredFund fund, std::optional<Decimal<7, 2>> nav,
                               Decimal<7, 2>* before) {
  return rewrite_fund(accounts, files, fund, [nav, before](AccountRecord& stored) {
    const Decimal<7, 2> was = set_fund_nav(stored, nav);
    if (before) *before = was;
  });
}

FundWriteResult write_fund_shares(Table<AccountRecord>& accounts, data::Service& files,
                                  StoredFund fund, const std::function<Decimal<13, 3>()>& total) {
  return rewrite_fund(accounts, files, fund,
                      [&total](AccountRecord& stored) { stored.shares = total(); });
}

void NavFold::row(const data::RegistryRecord& rec, DayNumber today, std::uint32_t held) {
  // The previous row's NAV moves to latest_ only if it set one. Rows that set 10.00, nothing and
  // 12.00 leave latest_ 10.00 and last_ 12.00, and apply then stores 12.00 with the up arrow.
  if (any_ && last_) latest_ = last_;
  last_ =
      sets_fund_nav(rec.date, today, held) ? std::optional<Decimal<7, 2>>(rec.nav) : std::nullopt;
  any_ = true;
}

void NavFold::apply(AccountRecord& stored) const {
  // Without rows the fund must stay untouched, as set_fund_nav would reset its marker to "=".
  if (!any_) return;
  if (latest_) stored.nav = *latest_;
  (void)set_fund_nav(stored, last_);
}

char nav_marker(Decimal<7, 2> before, Decimal<7, 2> after) {
  return before > after   ? static_cast<char>(kArrowDown)
         : before < after ? static_cast<char>(kArrowUp)
                          : '=';
}

// The old NAV is taken before the assignment, as the marker compares the two. Without a new NAV
// they are equal and the marker becomes "=".
Decimal<7, 2> set_fund_nav(AccountRecord& stored, std::optional<Decimal<7, 2>> nav) {
  const Decimal<7, 2> before = stored.nav;
  if (nav) stored.nav = *nav;
  stored.up_or_down = std::string(1, nav_marker(before, stored.nav));
  return before;
}

}  // namespace kestrel::domain
