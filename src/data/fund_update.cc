/*
 * Changes one stored fund by reading it afresh under a hold, letting a callback edit that record,
 * and writing it back. rewrite_once makes a single attempt; rewrite_fund repeats it when the
 * record changed in between, and rewrite_fund_shares goes through the same path. The NAV helpers
 * only edit a record in memory and write nothing themselves.
 */
#include "data/fund_update.h"

#include "core/cp437.h"
#include "data/update_sequence.h"

namespace kestrel::data {
namespace {

FundWrite rewrite_once(Table<AccountRecord>& accounts, Service& files, RecordNumber n,
                       std::uint32_t generation,
                       const std::function<void(AccountRecord&)>& change) {
  // Put back on the kGone paths below, because the reads reuse this buffer.
  const AccountRecord as_read = accounts.rec;
  accounts.hold(0);
  accounts.read(n);
  if (accounts.error() == kRecordHeld) {
    const auto previous = files.stale_wait();
    files.set_stale_wait(kStaleHoldWait);
    // The longer stale wait covers just this second read; the previous setting returns before the
    // error is examined.
    accounts.hold(std::nullopt);
    accounts.read(n);
    files.set_stale_wait(previous);
  }
  if (accounts.error() == kRecordNotFound) {
    accounts.rec = as_read;
    return FundWrite::kGone;
  }
  if (accounts.error() == kOk && accounts.file().current_generation() != generation) {
    // Deleted meanwhile, and the slot taken by another fund: that fund is not touched.
    accounts.release();
    accounts.read(0);  // no current record: the fund is gone
    accounts.rec = as_read;
    return FundWrite::kGone;
  }
  if (accounts.error() != kOk) return FundWrite::kFailed;
  // Runs again on each attempt, up to three times, so effects of change outside the record would
  // repeat.
  change(accounts.rec);
  accounts.rewrite();
  return accounts.error() == kOk ? FundWrite::kWritten : FundWrite::kFailed;
}

}  // namespace

FundWrite rewrite_fund(Table<AccountRecord>& accounts, Service& files, RecordNumber n,
                       std::uint32_t generation,
                       const std::function<void(AccountRecord&)>& change) {
  if (n == 0) return FundWrite::kGone;
  FundWrite result = FundWrite::kFailed;
  // Only kRecordChanged is worth another attempt; a third one in a row is returned as kFailed with
  // the error still set.
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = rewrite_once(accounts, files, n, generation, change);
    if (result != FundWrite::kFailed || accounts.error() != kRecordChanged) break;
  }
  if (result == FundWrite::kFailed &&
      (accounts.error() == kRecordNotFound || accounts.error() == kRecordNotAvailable))
    return FundWrite::kGone;  // deleted between the re-read and the write
  return result;
}

FundWrite rewrite_fund_shares(Table<AccountRecord>& accounts, Service& files, RecordNumber n,
                              std::uint32_t generation,
                              const std::function<Decimal<13, 3>()>& total) {
  // Capturing total by reference is enough, since the callback runs before rewrite_fund returns.
  return rewrite_fund(accounts, files, n, generation,
                      [&total](AccountRecord& stored) { stored.shares = total(); });
}

char nav_marker(Decimal<7, 2> before, Decimal<7, 2> after) {
  return before > after   ? static_cast<char>(kArrowDown)
         : before < after ? static_cast<char>(kArrowUp)
                          : '=';
}

Decimal<7, 2> set_fund_nav(AccountRecord& stored, std::optional<Decimal<7, 2>> nav) {
  const Decimal<7, 2> before = stored.nav;
  if (nav) stored.nav = *nav;
  // Without a new NAV both values are equal and the marker becomes "="; 10.00 followed by 9.50
  // gives the down arrow and returns 10.00.
  stored.up_or_down = std::string(1, nav_marker(before, stored.nav));
  return before;
}

}  // namespace kestrel::data
