// The fund totals report.
#include "reports/totals_report.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/formats.h"
#include "core/text.h"
#include "program/open_file.h"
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

// One run of the fund totals report: its report definition, its bands and the values
// they show. The bands refer to the members and to the ACCOUNTS record buffer.
class AccountsReport {
 public:
  explicit AccountsReport(Station& st) : st_(st) {
    const AccountRecord& rec = st.accounts.rec;
    Band header;
    header.lines = {placed(62, {{19, "Available Mutual Funds as of Date:"}}), "",
                    placed(76, {{5, "NAME"}, {42, "NAV"}, {54, "SHARES"}, {72, "Value"}}), rule()};
    header.fields = {formatted_date(1, 55, formats::kReportDate, report_date_)};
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
  AccountsReport(const AccountsReport&) = delete;
  AccountsReport& operator=(const AccountsReport&) = delete;

  [[nodiscard]] ReportSteps steps() {
    ReportSteps s;
    s.report = &def_;
    s.prepare = [this] { total_value_ = {}; };
    s.remember = [this] {
      saved_ = st_.accounts.current_record();
      saved_rec_ = st_.accounts.rec;
      (void)st_.accounts.clear(data::ClearKind::kLowest);
    };
    s.first = [this] {
      (void)st_.accounts.position(AccountRecord::kAccountKey);
      return read_next();
    };
    s.detail = [this](Report& r) { r.print(detail_); };
    s.add = [this] { total_value_ += fund_value_; };
    s.next = [this] { return read_next(); };
    s.totals = [this](Report& r) { r.print(totals_); };
    s.restore = [this] {
      // The record that was current before the report; the buffer as it was when there
      // was none, or when another station deleted it meanwhile.
      if (!st_.accounts.read(saved_).ok()) st_.accounts.rec = saved_rec_;
    };
    return s;
  }

 private:
  // The next fund in name order and the value of its holding, rounded to the cent as its
  // detail line prints it; then today's date for a page header that follows (a header
  // printed after midnight shows the new date).
  bool read_next() {
    const bool found = st_.accounts.next().ok();
    if (found) fund_value_ = Decimal<18, 2>::product(st_.accounts.rec.nav, st_.accounts.rec.shares);
    report_date_ = st_.clock.today();
    return found;
  }

  Station& st_;
  Band detail_, totals_;
  ReportDef def_;
  DayNumber report_date_ = 0;
  Decimal<18, 2> fund_value_;   // printed as its magnitude
  Decimal<18, 2> total_value_;  // the signed sum of the printed fund values
  data::RecordNumber saved_ = 0;
  AccountRecord saved_rec_;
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
  AccountsReport report(st);
  return print_report(st, report.steps(), devices, delivery);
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
  AccountsReport report(st);
  run_report(st, report.steps(), devices);
}

}  // namespace reports

void PRT_ACCOUNTS(Station& st) {
  reports::run_accounts(st, reports::host_devices(st));
}

}  // namespace kestrel
