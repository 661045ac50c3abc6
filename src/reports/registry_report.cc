// The registry report and its fund prompt.
#include "reports/registry_report.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/formats.h"
#include "core/text.h"
#include "program/fund_prompt.h"
#include "program/open_file.h"
#include "screen/form.h"

namespace kestrel {
namespace reports {
namespace {

using data::RegistryRecord;

// "ACTION", "DATE", "TRANSACTION", "NAV" and "SHARES" over the detail band's columns.
constexpr const char* kColumnTitles =
    " ACTION    DATE             TRANSACTION                     NAV         SHARES";

// One run of the registry report: its report definition, its bands and the values they
// show. The bands refer to the members and to the record buffers of the station.
class RegistryReport {
 public:
  explicit RegistryReport(Station& st) : st_(st) {
    const auto& rec = st.registry.rec;
    // Page header: the title (written when the report starts), the date, the column
    // titles and the rule.
    Band header;
    header.lines = {std::string(80, ' '), "",    placed(48, {{34, "Date:"}}), "",
                    kColumnTitles,        rule()};
    // Today's date, read when the header is printed: a header printed after midnight
    // shows the new day (and the clock is not read for every transaction).
    header.fields = {copied(3, 41, static_cast<int>(formats::kReportDate.width()), [this] {
      return formats::kReportDate.format_date(st_.clock.today());
    })};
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
  RegistryReport(const RegistryReport&) = delete;
  RegistryReport& operator=(const RegistryReport&) = delete;

  [[nodiscard]] ReportSteps steps() {
    ReportSteps s;
    s.report = &def_;
    s.prepare = [this] {
      // The title, centred in the 80 characters of the header's first line.
      const std::string fund(trim_right(clip_pad(st_.selected_fund, 30)));
      def_.header->lines[0] = centre("Registry for Fund:  " + fund, 80);
      total_shares_ = {};
      total_value_ = {};
    };
    s.remember = [this] {
      saved_ = st_.registry.current_record();
      st_.registry.clear(data::ClearKind::kLowest);
    };
    s.first = [this] {
      st_.registry.position(RegistryRecord::kRegistryKey);
      return read_next();
    };
    s.detail = [this](Report& r) { r.print(detail_); };
    s.add = [this] { total_shares_ += Decimal<18, 3>::from(st_.registry.rec.shares); };
    s.next = [this] { return read_next(); };
    s.totals = [this](Report& r) {
      // The fund's current NAV, not those of the transactions.
      total_value_ = Decimal<18, 2>::product(total_shares_, st_.accounts.rec.nav);
      r.print(totals_);
    };
    s.restore = [this] { st_.registry.read(saved_); };
    return s;
  }

 private:
  // The next transaction in date order and its action letter.
  bool read_next() {
    st_.registry.next();
    const bool found = st_.registry.error() == data::kOk;
    if (found)
      action_letter_ =
          st_.registry.rec.action.view().empty() ? ' ' : st_.registry.rec.action.view().front();
    return found;
  }

  Station& st_;
  Band detail_, totals_;
  ReportDef def_;
  char action_letter_ = ' ';
  Decimal<18, 3> total_shares_;  // signed; printed as its magnitude
  Decimal<18, 2> total_value_;
  data::RecordNumber saved_ = 0;
};

}  // namespace

Outcome print_registry(Station& st, const Devices& devices, Delivery& delivery) {
  RegistryReport report(st);
  return print_report(st, report.steps(), devices, delivery);
}

void run_registry(Station& st, const Devices& devices) {
  RegistryReport report(st);
  run_report(st, report.steps(), devices);
}

}  // namespace reports

void PRT_REG(Station& st) {
  reports::run_registry(st, reports::host_devices(st));
}

void GET_F_PRT(Station& st) {
  run_fund_prompt(st, PRT_REG, "PRT_REG");
}

}  // namespace kestrel
