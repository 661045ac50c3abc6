// The fund totals report.
#include "reports/totals_report.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/formats.h"
#include "core/text.h"
#include "domain/fund_value.h"
#include "program/open_file.h"
#include "reports/listing.h"
#include "screen/screen_def.h"

namespace kestrel {
namespace reports {
namespace {

using data::AccountRecord;

// A fund's name as printed: a control byte in it (a name another station's program or a
// damaged file left there) would start a line or a page that the page counting does not
// know of, or reach the printer as a command, so it prints as '?'.
std::string printable_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return out;
}

// One run of the fund totals report: every fund in name order. The bands refer to the
// members and to the ACCOUNTS record buffer.
class AccountsReport final : public ListingReport<AccountRecord> {
 public:
  explicit AccountsReport(Station& st)
      : ListingReport(st, st.accounts, AccountRecord::kAccountKey) {
    const AccountRecord& rec = st.accounts.rec;
    Band header;
    header.lines = {placed(62, {{19, "Available Mutual Funds as of Date:"}}), "",
                    placed(76, {{5, "NAME"}, {42, "NAV"}, {54, "SHARES"}, {72, "Value"}}), rule()};
    header.fields = {today_field(1, 55)};
    detail_.lines = {std::string(76, ' ')};
    detail_.fields = {
        copied(1, 5, 30, [&rec] { return printable_name(rec.name.view()); }),
        formatted(1, 36, formats::kReportNav, rec.nav),
        formatted(1, 47, formats::kReportShares, rec.shares),
        formatted(1, 63, formats::kReportFundValue, fund_value_),
    };
    totals_.lines = {rule(), placed(76, {{32, "All Accounts Total Value:"}})};
    totals_.fields = {formatted(2, 61, formats::kReportTotalValue, total_value_)};
    def_.page_length = 53;
    def_.header = std::move(header);
    def_.footer = page_number_footer(st);
  }

 private:
  void prepare() override { total_value_ = {}; }
  // Every fund, with the value of its holding rounded to the cent as its line prints it.
  bool listed(const AccountRecord& fund) override {
    fund_value_ = domain::fund_value(fund.nav, fund.shares);
    return true;
  }
  void add(const AccountRecord&) override { total_value_ += fund_value_; }

  Decimal<18, 2> fund_value_;   // printed as its magnitude
  Decimal<18, 2> total_value_;  // the signed sum of the printed fund values
};

using namespace screen;

const ScreenDef& unavailable_box() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 5, d.cols = 60, d.position = std::make_pair(10, 11);
    d.colour = attr(kWhite, kRed);
    // The texts centred in the 56 columns inside the frame; the reason goes on row 3.
    d.items = {frame(1, 1, 5, 60), text(2, 17, "The funds cannot be read now:"),
               text(4, 19, "Press any key to continue")};
    return d;
  }();
  return def;
}

}  // namespace

Outcome print_accounts(Station& st, const Devices& devices, Delivery& delivery) {
  return print_listing<AccountsReport>(st, devices, delivery);
}

void run_accounts(Station& st, const Devices& devices) {
  // ACCOUNTS left closed at the start (its keys wanted a rebuild that another station's
  // use prevented) is opened now; when it still cannot be, the user is told why and no
  // report is printed, rather than the reads halting the program.
  if (const data::Status opened = reopen(st.accounts); !opened.ok()) {
    Screen box(st.screen, unavailable_box());
    st.screen.hide_cursor();
    show_unavailable(st, 12, 13, 56, opened.text());  // row 3 of the box
    restart(st.procedures.main_menu);
  }
  run_listing<AccountsReport>(st, devices);
}

}  // namespace reports

void PRT_ACCOUNTS(Station& st) {
  reports::run_accounts(st, reports::host_devices(st));
}

}  // namespace kestrel
