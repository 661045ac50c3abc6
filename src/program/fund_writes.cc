/*
 * Ties the data layer's held fund rewrites to the station's ACCOUNTS table; the NAV and share
 * writes target its current record, so that fund must be read first.
 */
#include "program/fund_writes.h"

#include "data/fund_update.h"

namespace kestrel {

FundWrite rewrite_fund(Station& st, data::RecordNumber n, std::uint32_t generation,
                       const std::function<void(data::AccountRecord&)>& change) {
  return data::rewrite_fund(st.accounts, st.files, n, generation, change);
}

FundWrite write_fund_nav(Station& st, std::optional<Decimal<7, 2>> nav) {
  return rewrite_fund(st, st.accounts.current_record(), st.accounts.file().current().generation,
                      [&st, nav](data::AccountRecord& stored) {
                        // Set inside the change, so a repeated try replaces it; if the change
                        // never runs, PREVIOUS_NAV keeps its old value.
                        st.previous_nav = data::set_fund_nav(stored, nav);
                      });
}

FundWrite write_fund_shares(Station& st, const std::function<Decimal<13, 3>()>& total) {
  return data::rewrite_fund_shares(st.accounts, st.files, st.accounts.current_record(),
                                   st.accounts.file().current().generation, total);
}

}  // namespace kestrel
