// The three reports through the host's own devices: a real print queue of a private print
// scheduler and a serial line (a pseudo-terminal), byte for byte as the report writes them
// to a device in memory, whose bytes the other report tests check against the layouts.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/print_scheduler.h"
#include "harness/pty.h"
#include "harness/station_run.h"
#include "platform/devices.h"
#include "program/program.h"
#include "reports/engine.h"
#include "reports/registry_report.h"
#include "reports/report_testing.h"
#include "reports/totals_report.h"
#include "reports/type_report.h"

namespace kestrel {
namespace {

using platform::DeviceError;
using platform::FakeDevice;
using reports::Outcome;

// Sets an environment variable for the life of the object.
class Setting {
 public:
  Setting(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~Setting() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A station with funds enough for two pages of the totals report and a registry for two
// pages of the registry report and of the breakdown.
struct DeliveryRun : testing::StationRun {
  DeliveryRun() {
    st.procedures.main_menu = [](Station&) {};
    clock.set_today(make_date(1992, 9, 30));
    testing::TestStation::open_or_create(st.accounts);
    for (int i = 1; i <= 60; ++i) {
      st.accounts.rec =
          testing::fund("Fund " + std::to_string(100 + i), "F" + std::to_string(100 + i), 0.0);
      st.accounts.rec.nav = Decimal<7, 2>::from_units(1000 + i);
      st.accounts.rec.shares = Decimal<13, 3>::from_units(12345 * i);
      EXPECT_EQ(st.accounts.add().code(), data::kOk);
    }
    st.registry.set_name("F101____");
    testing::TestStation::open_or_create(st.registry);
    for (int i = 0; i < 70; ++i) {
      st.registry.rec.date = make_date(1992, 1 + i % 12, 1 + i % 28);
      st.registry.rec.action = i % 5 == 0 ? "Withdraw" : "Deposit";
      st.registry.rec.transaction = Decimal<11, 2>::from_units((i % 5 == 0 ? -1 : 1) * 10000);
      st.registry.rec.nav = Decimal<7, 2>::from_units(1000 + i);
      st.registry.rec.shares = Decimal<9, 3>::from_units((i % 5 == 0 ? -1 : 1) * 9500);
      EXPECT_EQ(st.registry.add().code(), data::kOk);
    }
    st.device_name = "LPT1";
    st.report_action = "Deposit";
    st.report_start = make_date(1992, 1, 1);
    st.report_end = make_date(1992, 12, 31);
  }

  // Runs one report on `devices`, with the fund (the first by name) in the buffer.
  Outcome print(
      const std::function<Outcome(Station&, const reports::Devices&, reports::Delivery&)>& report,
      const reports::Devices& devices, reports::Delivery& delivery) {
    (void)st.accounts.position(data::Start::key(data::AccountRecord::kAccountKey));
    (void)st.accounts.clear();
    (void)st.accounts.position(data::Start::at_value(data::AccountRecord::kAccountKey));
    EXPECT_EQ(st.accounts.next().code(), data::kOk);
    st.selected_fund = std::string(st.accounts.rec.name.view());
    return report(st, devices, delivery);
  }
  // The bytes of one report written to a device in memory.
  template <typename Report>
  std::string in_memory(Report report) {
    FakeDevice fake;
    reports::Devices devices;
    devices.open = [&fake](std::string_view, DeviceError*) {
      return std::make_unique<testing::Forward>(fake);
    };
    reports::Delivery delivery;
    EXPECT_EQ(print(report, devices, delivery), Outcome::kCompleted);
    EXPECT_FALSE(delivery.failed) << delivery.error.text;
    return fake.bytes();
  }
};

struct Case {
  const char* name;
  Outcome (*report)(Station&, const reports::Devices&, reports::Delivery&);
};
const Case kReports[] = {{"totals", reports::print_accounts},
                         {"registry", reports::print_registry},
                         {"breakdown", reports::print_sort}};

TEST(ReportDelivery, EachReportReachesARealPrintQueueAsOneJobByteForByte) {
  testing::PrintScheduler cups;
  if (!cups.skip_reason().empty()) GTEST_SKIP() << cups.skip_reason();
  ASSERT_TRUE(cups.failure().empty()) << cups.failure();
  const Setting queue("KESTREL_LPT1", std::string("queue:") + testing::PrintScheduler::queue());
  for (const Case& c : kReports) {
    SCOPED_TRACE(c.name);
    DeliveryRun r;
    const std::string expected = r.in_memory(c.report);
    ASSERT_GT(expected.size(), 5000u);  // two pages at least
    reports::Delivery delivery;
    EXPECT_EQ(r.print(c.report, reports::host_devices(r.st), delivery), Outcome::kCompleted);
    EXPECT_FALSE(delivery.failed) << delivery.error.text;
    const std::optional<std::string> job = cups.printed();
    ASSERT_TRUE(job) << "nothing printed:\n" << cups.error_log();
    EXPECT_EQ(*job, expected);
    EXPECT_TRUE(cups.nothing_printed()) << "more than one job";
  }
}

// The non-blank lines of a text, each with its runs of blanks as one, page by page (the
// pages ended by form feeds; a last page without a line dropped).
std::vector<std::vector<std::string>> text_pages(const std::string& text) {
  std::vector<std::vector<std::string>> pages(1);
  std::string line;
  const auto end_line = [&] {
    std::string shown;
    for (const char c : line) {
      if (c == ' ' && (shown.empty() || shown.back() == ' ')) continue;
      shown += c;
    }
    while (!shown.empty() && shown.back() == ' ')
      shown.pop_back();
    if (!shown.empty()) pages.back().push_back(shown);
    line.clear();
  };
  for (const char c : text) {
    if (c == '\n') {
      end_line();
    } else if (c == '\f') {
      end_line();
      pages.emplace_back();
    } else {
      line += c;
    }
  }
  end_line();
  if (pages.back().empty()) pages.pop_back();
  return pages;
}

// A text queue: the printing system renders each report for a PDF printer, every line of
// it on the report's own page.
TEST(ReportDelivery, OnATextQueueEachReportPrintsItsLinesOnePdfPagePerReportPage) {
  testing::PrintScheduler cups;
  if (!cups.skip_reason().empty()) GTEST_SKIP() << cups.skip_reason();
  ASSERT_TRUE(cups.failure().empty()) << cups.failure();
  if (!cups.pdf_skip_reason().empty()) GTEST_SKIP() << cups.pdf_skip_reason();
  const Setting queue("KESTREL_LPT1",
                      std::string("queue:") + testing::PrintScheduler::pdf_queue() + ",text");
  for (const Case& c : kReports) {
    SCOPED_TRACE(c.name);
    DeliveryRun r;
    const std::vector<std::vector<std::string>> expected =
        text_pages(platform::report_as_text(r.in_memory(c.report)));
    ASSERT_GE(expected.size(), 2u);
    reports::Delivery delivery;
    EXPECT_EQ(r.print(c.report, reports::host_devices(r.st), delivery), Outcome::kCompleted);
    EXPECT_FALSE(delivery.failed) << delivery.error.text;
    const std::optional<std::string> pdf = cups.pdf_text();
    ASSERT_TRUE(pdf) << "no PDF:\n" << cups.error_log();
    EXPECT_EQ(text_pages(*pdf), expected) << *pdf;
  }
}

// A stopped queue takes the report and holds it: the screen says so once the report has
// ended, and the report prints when the queue is started again.
TEST(ReportDelivery, AStoppedQueueIsSaidOnTheScreenAndTheReportWaitsInIt) {
  testing::PrintScheduler cups;
  if (!cups.skip_reason().empty()) GTEST_SKIP() << cups.skip_reason();
  ASSERT_TRUE(cups.failure().empty()) << cups.failure();
  const Setting queue("KESTREL_LPT1", std::string("queue:") + testing::PrintScheduler::queue());
  ASSERT_EQ(testing::PrintScheduler::admin("cupsdisable", {testing::PrintScheduler::queue()}), 0);
  DeliveryRun r;
  const std::string expected = r.in_memory(reports::print_accounts);
  r.keyboard.wait(1);  // no key while printing: the box takes the first one
  r.keyboard.type(' ');
  EXPECT_EQ(run_program(r.st, PRT_ACCOUNTS), 0);
  EXPECT_TRUE(r.keyboard.done());
  // The message box: its title on row 10, the queue's state on row 12.
  EXPECT_TRUE(r.display.showed_at(10, 34, "Report Waiting"));
  EXPECT_TRUE(
      r.display.showed_at(12, 13, "printer kestrel is stopped; the report waits in its queue"));
  EXPECT_FALSE(r.display.showed("Report Not Delivered"));
  EXPECT_TRUE(cups.nothing_printed());
  ASSERT_EQ(testing::PrintScheduler::admin("cupsenable", {testing::PrintScheduler::queue()}), 0);
  EXPECT_EQ(cups.printed(), expected);
}

TEST(ReportDelivery, EachReportGoesDownASerialLineUnchangedWithItsSettingsRestored) {
  for (const Case& c : kReports) {
    SCOPED_TRACE(c.name);
    testing::Pty line;
    const termios before = line.settings();
    const Setting com1("KESTREL_COM1", line.path() + ",19200");
    DeliveryRun r;
    r.st.device_name = "COM1";
    const std::string expected = r.in_memory(c.report);
    // The line holds only a few kilobytes: what arrives is read while the report runs.
    std::string arrived;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done)
        arrived += line.drain();
      arrived += line.drain();
    });
    reports::Delivery delivery;
    const Outcome o = r.print(c.report, reports::host_devices(r.st), delivery);
    done = true;
    reader.join();
    EXPECT_EQ(o, Outcome::kCompleted);
    EXPECT_FALSE(delivery.failed) << delivery.error.text;
    EXPECT_EQ(arrived, expected);
    const termios after = line.settings();
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
  }
}

}  // namespace
}  // namespace kestrel
