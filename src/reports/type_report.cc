// The transaction-type report: its selection form and the report.
#include "reports/type_report.h"

#include <string>

#include "core/formats.h"
#include "core/text.h"
#include "program/fund_prompt.h"
#include "program/open_file.h"
#include "reports/listing.h"
#include "screen/form.h"

namespace kestrel {
namespace {

using namespace screen;

// The selection form's fields, in their order.
enum SelectField : int {
  kSelectStart = 1,
  kSelectFund = 2,
  kSelectAction = 3,
  kSelectFrom = 4,
  kSelectTo = 5,
  kSelectReport = 6,
};

const ScreenDef& select_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 16, d.cols = 66, d.position = std::make_pair(2, 8), d.help = "SORT";
    d.colour = attr(kBlack, kLightGrey);
    // Only the fill areas paint; the two corners of the shadow keep what lay beneath.
    d.panels_paint = true;
    d.items = {
        panel(1, 1, 15, 64, attr(kBlack, kLightGrey)),
        panel(7, 49, 6, 16, attr(kWhite, kRed)),
        panel(2, 65, 15, 2, attr(kWhite, kBlack)),
        panel(16, 3, 1, 62, attr(kLightGrey, kBlack)),
        panel(13, 51, 1, 8, attr(kWhite, kBlack)),
        panel(13, 59, 1, 7, attr(kLightGrey, kBlack)),
    };
    // The decorative margins: the perforation down the left of the form and the right of
    // it, above and below the type menu.
    for (int row = 1; row <= 15; ++row) {
      d.items.push_back(text(row, 1, "| O |"));
      d.items.push_back(text(row, 6, "\xB3"));
      if (row <= 6 || row >= 13) {
        d.items.push_back(text(row, 59, "\xB3"));
        d.items.push_back(text(row, 60, "| O |"));
      }
    }
    // The type menu's box: double lines across, single lines down.
    d.items.push_back(
        text(7, 49, "\xD5\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB8"));
    for (int row = 8; row <= 11; ++row) {
      d.items.push_back(text(row, 49, "\xB3"));
      d.items.push_back(text(row, 64, "\xB3"));
    }
    d.items.push_back(
        text(12, 49, "\xD4\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBE"));
    d.items.push_back(text(2, 18, "Select Data to Develop Report:"));
    d.items.push_back(text(5, 7, "1. Fund:"));
    d.items.push_back(display(5, 17, "FUND", text_format(30)));
    d.items.push_back(text(7, 7, "2. Which Transaction Type?:"));
    d.items.push_back(text(11, 7, "3. Report Start Date:"));
    d.items.push_back(text(13, 7, "4. Report End Date:"));
    // The fields.
    d.items.push_back(control(1, 29));
    d.items.push_back(control(1, 31));
    Item types = menu(
        "ACTION",
        {{8, 54, "Deposit"}, {9, 53, "Withdraw"}, {10, 53, "Interest"}, {11, 51, "Capital Gain"}});
    types.row = 7, types.col = 36;
    d.items.push_back(types);
    d.items.push_back(entry(11, 30, "FROM", date_format(formats::kDate)));
    d.items.push_back(entry(13, 30, "TO", date_format(formats::kDate)));
    d.items.push_back(control(1, 61));
    return d;
  }();
  return def;
}

}  // namespace

void GET_SORT(Station& st) {
  ScreenService& s = st.screen;
  Screen screen(s, select_screen());
  s.hide_cursor();
  if (st.registry.is_open()) (void)st.registry.close();
  s.bind("FUND", bind_text(st.selected_fund, 30));
  s.bind("ACTION", bind_text(st.report_action, 12));
  s.bind("FROM", bind_date(st.report_start, formats::kDate, st.clock));
  s.bind("TO", bind_date(st.report_end, formats::kDate, st.clock));
  // The type and the dates are stored by their fields; no check on them.
  run_fund_fields(st, SORT_EM, {kSelectStart, kSelectFund, kSelectReport});
}

namespace reports {
namespace {

using Total = Decimal<18, 2>;

// One run of the report: the fund's transactions of REPORT_ACTION dated from REPORT_START
// to REPORT_END, in date order. The bands refer to the members and to the station's
// buffers and globals.
class TypeReport final : public ListingReport<data::RegistryRecord> {
 public:
  explicit TypeReport(Station& st)
      : ListingReport(st, st.registry, data::RegistryRecord::kRegistryKey) {
    Band header;
    header.lines = {
        std::string(80, ' '),  // the title, written in when the report starts
        "",
        placed(50, {{22, "Date Range:"}, {44, "Through"}}),
        "",
        "",
        placed(75, {{9, "DATE"}, {29, "NAV"}, {49, "SHARES"}, {65, "TRANSACTION"}}),
        std::string(80, '-'),
    };
    header.fields = {formatted_date(3, 35, formats::kReportDate, st_.report_start),
                     formatted_date(3, 52, formats::kReportDate, st_.report_end)};
    Band footer;
    footer.lines = {placed(40, {{37, "PAGE"}})};
    footer.fields = {formatted(1, 42, formats::kReportPage, st_.report_page)};
    def_.page_length = 51;
    def_.header = std::move(header);
    def_.footer = std::move(footer);

    const data::RegistryRecord& reg = st_.registry.rec;
    detail_.lines = {std::string(75, ' ')};
    detail_.fields = {formatted_date(1, 7, formats::kReportDate, reg.date),
                      formatted(1, 23, formats::kReportNav, reg.nav),
                      formatted(1, 44, formats::kReportSignedShares, reg.shares),
                      formatted(1, 62, formats::kReportSignedMoney, reg.transaction)};
    totals_.lines = {std::string(80, '-'), placed(44, {{7, "Current NAV:"}, {40, "Total"}})};
    totals_.fields = {formatted(2, 20, formats::kReportNav, st_.accounts.rec.nav),
                      copied(2, 46, 12, [this] { return st_.report_action; }),
                      formatted(2, 59, formats::kReportGrandTotal, total_)};
  }

 private:
  void prepare() override {
    total_ = Total{};
    set_title("Report on " + std::string(trim_right(st_.report_action)) + " for Fund " +
              std::string(trim_right(st_.selected_fund)));
  }
  // The transactions of the type within the range. Every record is examined: the dates
  // are not relied on to end the scan.
  bool listed(const data::RegistryRecord& reg) override {
    return trim_right(reg.action.view()) == trim_right(st_.report_action) &&
           st_.report_start <= reg.date && reg.date <= st_.report_end;
  }
  // The amount as its detail line shows it: the field's two decimals are the amount's own.
  void add(const data::RegistryRecord& reg) override { total_ += Total::from(reg.transaction); }

  Total total_;  // the running sum of the listed amounts, signed
};

}  // namespace

Outcome print_sort(Station& st, const Devices& devices, Delivery& delivery) {
  return print_listing<TypeReport>(st, devices, delivery);
}

void run_sort(Station& st, const Devices& devices) {
  run_listing<TypeReport>(st, devices);
}

}  // namespace reports

void SORT_EM(Station& st) {
  reports::run_sort(st, reports::host_devices(st));
}

}  // namespace kestrel
