#include "program/fund_writes.h"

#include "core/cp437.h"
#include "data/update_sequence.h"

namespace kestrel {

namespace {

FundWrite rewrite_once(Station& st, data::RecordNumber n, std::uint32_t generation,
                       const std::function<void(data::AccountRecord&)>& change) {
  auto& accounts = st.accounts;
  const data::AccountRecord as_read = accounts.rec;
  accounts.hold(0);
  accounts.read(n);
  if (accounts.error() == data::kRecordHeld) {
    const auto previous = st.files.stale_wait();
    st.files.set_stale_wait(data::kStaleHoldWait);
    accounts.hold(std::nullopt);
    accounts.read(n);
    st.files.set_stale_wait(previous);
  }
  if (accounts.error() == data::kRecordNotFound) {
    accounts.rec = as_read;
    return FundWrite::kGone;
  }
  if (accounts.error() == data::kOk && accounts.file().current_generation() != generation) {
    // Deleted meanwhile, and the slot taken by another fund: that fund is not touched.
    accounts.release();
    accounts.read(0);  // no current record: the fund is gone
    accounts.rec = as_read;
    return FundWrite::kGone;
  }
  if (accounts.error() != data::kOk) return FundWrite::kFailed;
  change(accounts.rec);
  accounts.rewrite();
  return accounts.error() == data::kOk ? FundWrite::kWritten : FundWrite::kFailed;
}

}  // namespace

FundWrite rewrite_fund(Station& st, data::RecordNumber n, std::uint32_t generation,
                       const std::function<void(data::AccountRecord&)>& change) {
  if (n == 0) return FundWrite::kGone;
  FundWrite result = FundWrite::kFailed;
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = rewrite_once(st, n, generation, change);
    if (result != FundWrite::kFailed || st.accounts.error() != data::kRecordChanged) break;
  }
  if (result == FundWrite::kFailed && (st.accounts.error() == data::kRecordNotFound ||
                                       st.accounts.error() == data::kRecordNotAvailable))
    return FundWrite::kGone;  // deleted between the re-read and the write
  return result;
}

FundWrite write_fund_nav(Station& st, std::optional<Decimal<7, 2>> nav) {
  return rewrite_fund(st, st.accounts.current_record(), st.accounts.file().current_generation(),
                      [&st, nav](data::AccountRecord& stored) {
                        st.previous_nav = stored.nav;
                        if (nav) stored.nav = *nav;
                        const char marker =
                            st.previous_nav > stored.nav   ? static_cast<char>(kArrowDown)
                            : st.previous_nav < stored.nav ? static_cast<char>(kArrowUp)
                                                           : '=';
                        stored.up_or_down = std::string(1, marker);
                      });
}

FundWrite write_fund_shares(Station& st, Decimal<13, 3> shares) {
  return rewrite_fund(st, st.accounts.current_record(), st.accounts.file().current_generation(),
                      [shares](data::AccountRecord& stored) { stored.shares = shares; });
}

}  // namespace kestrel
