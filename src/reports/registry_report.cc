// The registry report and its fund prompt.
#include "reports/registry_report.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/formats.h"
#include "core/text.h"
#include "domain/fund_value.h"
#include "program/fund_prompt.h"
#include "program/open_file.h"
#include "reports/listing.h"
#include "screen/form.h"

namespace kestrel {
namespace reports {
namespace {

using data::RegistryRecord;

// "ACTION", "DATE", "TRANSACTION", "NAV" and "SHARES" over the detail band's columns.
constexpr const char* kColumnTitles =
    " ACTION    DATE             TRANSACTION                     NAV         SHARES";

// One run of the registry report: every transaction of the fund in date order. The bands
// refer to the members and to the record buffers of the station.
class RegistryReport final : public ListingReport<RegistryRecord> {
 public:
  explicit RegistryReport(Station& st)
      : ListingReport(st, st.registry, RegistryRecord::kRegistryKey) {
    const auto& rec = st.registry.rec;
    // Page header: the title (written when the report starts), the date, the column
    // titles and the rule.
    Band header;
    header.lines = {std::string(80, ' '), "",    placed(48, {{34, "Date:"}}), "",
                    kColumnTitles,        rule()};
    header.fields = {today_field(3, 41)};
    detail_.lines = {std::string(78, ' ')};
    detail_.fields = {
        copied(1, 4, 1, [this] { return std::string(1, action_letter_); }),
        formatted_date(1, 10, formats::kReportDate, rec.date),
        formatted(1, 26, formats::kReportSignedMoney, rec.transaction),
        formatted(1, 55, formats::kReportNav, rec.nav),
        formatted(1, 68, formats::kReportSignedShares, rec.shares),
    };
    totals_.lines = {rule(), placed(31, {{4, "NAV:"}}),
                     placed(78, {{4, "Total Shares:"}, {48, "Total Value:"}})};
    totals_.fields = {
        formatted(2, 23, formats::kReportNav, st.accounts.rec.nav),
        formatted(3, 19, formats::kReportShares, total_shares_),
        formatted(3, 62, formats::kReportGrandTotal, total_value_),
    };
    def_.page_length = 51;
    def_.header = std::move(header);
    def_.footer = page_number_footer(st);
  }

 private:
  void prepare() override {
    set_title("Registry for Fund:  " + std::string(trim_right(clip_pad(st_.selected_fund, 30))));
    total_shares_ = {};
    total_value_ = {};
  }
  // Every transaction, with its action letter.
  bool listed(const RegistryRecord& transaction) override {
    action_letter_ = transaction.action.view().empty() ? ' ' : transaction.action.view().front();
    return true;
  }
  void add(const RegistryRecord& transaction) override {
    total_shares_ += Decimal<18, 3>::from(transaction.shares);
  }
  // The value at the fund's current NAV, not at those of the transactions.
  void before_totals() override {
    total_value_ = domain::fund_value(st_.accounts.rec.nav, total_shares_);
  }

  char action_letter_ = ' ';
  Decimal<18, 3> total_shares_;  // signed; printed as its magnitude
  Decimal<18, 2> total_value_;
};

}  // namespace

Outcome print_registry(Station& st, const Devices& devices, Delivery& delivery) {
  return print_listing<RegistryReport>(st, devices, delivery);
}

void run_registry(Station& st, const Devices& devices) {
  run_listing<RegistryReport>(st, devices);
}

}  // namespace reports

void PRT_REG(Station& st) {
  reports::run_registry(st, reports::host_devices(st));
}

void GET_F_PRT(Station& st) {
  run_fund_prompt(st, PRT_REG, "PRT_REG");
}

}  // namespace kestrel
