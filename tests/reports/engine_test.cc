#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/formats.h"
#include "harness/station_run.h"
#include "platform/devices.h"
#include "reports/engine.h"
#include "reports/report_testing.h"

namespace kestrel {
namespace {

using namespace keys;
using platform::DeviceError;
using platform::FakeDevice;
using platform::OpenMode;
using reports::Band;
using reports::Outcome;
using testing::Forward;
using testing::layout::fill;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes each band of the test report prints, written out from the band framing: the
// first line bare, later non-empty lines after a CR, an empty line a lone LF, the last line
// ending CR LF, then a CR; the page footer ending CR LF CR FF CR.
std::string header(int page) {
  return "List page   " + std::to_string(page) + "\n\n\r---------\r\n\r";
}
std::string detail(int n) {
  return "item " + std::to_string(n) + " \r\n\r";  // the field's trailing blank is written
}
std::string totals(int n) {
  return "=====\n\rtotal " + std::to_string(n) + "  \r\n\r";
}
std::string footer(int page) {
  return "\n\rPAGE   " + std::to_string(page) + "\r\n\r\f\r";
}

// A station with a small report of numbered items: 3 header lines (the second empty), 3 body lines
// per page, a 1-line detail band, a 2-line totals band and a 2-line footer.
struct EngineRun : testing::StationRun, testing::FakePrinter {
  EngineRun() {
    st.procedures.main_menu = testing_main_menu;
    head.lines = {"List page", "", "---------"};
    head.fields = {reports::formatted(1, 11, formats::kReportPage, st.report_page)};
    item.lines = {"item"};
    item.fields = {reports::copied(1, 6, 2, [this] { return std::to_string(current); })};
    total.lines = {"=====", "total"};
    total.fields = {reports::copied(2, 7, 3, [this] { return std::to_string(sum); })};
    foot.lines = {"", "PAGE"};
    foot.fields = {reports::formatted(2, 6, formats::kReportPage, st.report_page)};
    def.page_length = 3;
    def.header = head;
    def.footer = foot;
    steps.report = &def;
    steps.remember = [this] { remembered = true; };
    steps.first = [this] { return (current = 1) <= records; };
    steps.detail = [this](reports::Report& r) {
      r.print(item);
      if (during_item) during_item(current);
    };
    steps.add = [this] { sum += 1; };
    steps.next = [this] { return ++current <= records; };
    steps.totals = [this](reports::Report& r) { r.print(total); };
    steps.restore = [this] { restored = true; };
    st.device_name = "LPT1";
  }
  static void testing_main_menu(Station&) {}

  Outcome print() { return reports::print_report(st, steps, devices, delivery); }
  // The whole frame, up to its restart of the main menu.
  void run() {
    try {
      reports::run_report(st, steps, devices);
    } catch (const Restart& r) {
      restarted = r.target == testing_main_menu;
    }
  }

  Band head, item, total, foot;
  reports::ReportDef def;
  reports::ReportSteps steps;
  int records = 0;
  int current = 0;
  int sum = 0;
  bool remembered = false, restored = false, restarted = false;
  std::function<void(int)> during_item;
};

TEST(ReportEngine, PagesFollowTheBandFramingAndThePageBreakRule) {
  struct Case {
    int records;
    std::string bytes;
    int pages, line;
  };
  const Case cases[] = {
      // An empty listing: one page with the totals band and the page filled.
      {0, "\r" + header(1) + totals(0) + fill(1) + footer(1), 1, 9},
      // One detail and the totals exactly fill the page: no fill line, one page.
      {1, "\r" + header(1) + detail(1) + totals(1) + fill(0) + footer(1), 1, 9},
      // The totals band does not fit after two details: it starts page 2.
      {2,
       "\r" + header(1) + detail(1) + detail(2) + fill(1) + footer(1) + header(2) + totals(2) +
           fill(1) + footer(2),
       2, 9},
      // Three details exactly fill page 1 and stay on it.
      {3,
       "\r" + header(1) + detail(1) + detail(2) + detail(3) + fill(0) + footer(1) + header(2) +
           totals(3) + fill(1) + footer(2),
       2, 9},
      // The fourth detail starts page 2, where the totals band fills the page exactly.
      {4,
       "\r" + header(1) + detail(1) + detail(2) + detail(3) + fill(0) + footer(1) + header(2) +
           detail(4) + totals(4) + fill(0) + footer(2),
       2, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    EngineRun r;
    r.records = c.records;
    EXPECT_EQ(r.print(), Outcome::kCompleted);
    EXPECT_EQ(r.device.bytes(), c.bytes);
    EXPECT_EQ(r.st.report_page, c.pages);
    EXPECT_EQ(r.st.report_line, c.line);  // 3 + 3 + 2 lines on the page, and the next one
    EXPECT_FALSE(r.delivery.failed);
    EXPECT_TRUE(r.remembered && r.restored);
  }
}

TEST(ReportEngine, TheResetReportCreatesAndTheReportProperAppends) {
  EngineRun r;
  r.records = 1;
  r.print();
  EXPECT_EQ(r.opened, (std::vector<std::string>{"LPT1", "LPT1"}));
  EXPECT_EQ(r.device.opens(), 2);
  EXPECT_EQ(r.device.closes(), 2);
  EXPECT_EQ(r.device.last_mode(), OpenMode::kAppend);
  EXPECT_EQ(r.st.device_name, "LPT1");  // the "+" of the report proper is gone again
}

// A print queue takes each opening as a job of its own: the reset's CR starts the report's
// job rather than making a job of one CR, which a printer may eject as a blank page.
TEST(ReportEngine, OnAPrintQueueTheResetAndTheReportAreOneJob) {
  EngineRun r;
  r.records = 1;
  r.device.set_one_job_per_opening(true);
  EXPECT_EQ(r.print(), Outcome::kCompleted);
  EXPECT_EQ(r.opened, (std::vector<std::string>{"LPT1"}));
  EXPECT_EQ(r.device.opens(), 1);
  EXPECT_EQ(r.device.closes(), 1);
  EXPECT_EQ(r.device.bytes(), "\r" + header(1) + detail(1) + totals(1) + fill(0) + footer(1));
  EXPECT_FALSE(r.delivery.failed);
  EXPECT_EQ(r.st.device_name, "LPT1");

  // The same when the device could not be opened and the default queue took the report.
  EngineRun f;
  f.records = 1;
  f.device.fail_open({ENODEV, "LPT3: /dev/lp2: No such device"});
  FakeDevice standard;
  standard.set_one_job_per_opening(true);
  f.devices.standard_printer = [&standard](DeviceError*) {
    return std::make_unique<Forward>(standard);
  };
  EXPECT_EQ(f.print(), Outcome::kCompleted);
  EXPECT_EQ(standard.opens(), 1);
  EXPECT_EQ(standard.bytes(), "\r" + header(1) + detail(1) + totals(1) + fill(0) + footer(1));
  EXPECT_TRUE(f.delivery.failed);
  EXPECT_TRUE(f.delivery.to_standard_printer);
}

TEST(ReportEngine, TheConsoleReportTruncatesItsOwnTextFileAndAppendsTheReport) {
  EngineRun r;
  r.records = 1;
  r.st.device_name = "CON";
  const std::string path = reports::report_text_file(r.st);
  std::ofstream(path, std::ios::binary) << "an earlier report, longer than this one ...........";
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(reports::print_report(r.st, r.steps, reports::host_devices(r.st), r.delivery),
            Outcome::kCompleted);
  EXPECT_EQ(file_bytes(path), "\r" + header(1) + detail(1) + totals(1) + fill(0) + footer(1));
  EXPECT_EQ(r.st.device_name, "CON");
  EXPECT_FALSE(r.delivery.failed) << r.delivery.error.text;
  struct stat s {};
  ASSERT_EQ(::stat(path.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
}

// The bands reach the device gathered into writes of the devices' write size: the same
// bytes in the same order, in far fewer writes, the last of them at the close; a cancel
// still ends the report at the band where Ctrl-Esc came.
TEST(ReportEngine, BandsAreGatheredIntoFewWritesWithTheSameBytes) {
  struct Case {
    std::size_t write_size;
    int cancel_at;  // 0: none
  };
  std::string unbuffered[2];
  for (const Case c : {Case{0, 0}, Case{0, 700}, Case{4096, 0}, Case{4096, 700}, Case{7, 700}}) {
    EngineRun r;
    r.records = 1000;
    r.devices.write_size = c.write_size;
    if (c.cancel_at)
      r.during_item = [&r, &c](int n) {
        if (n == c.cancel_at) r.keyboard.type(kCtrlEsc);
      };
    const Outcome o = r.print();
    EXPECT_EQ(o, c.cancel_at ? Outcome::kCancelled : Outcome::kCompleted);
    std::string& expected = unbuffered[c.cancel_at ? 1 : 0];
    if (c.write_size == 0) {
      expected = r.device.bytes();
      continue;
    }
    EXPECT_EQ(r.device.bytes(), expected) << c.write_size << " " << c.cancel_at;
    EXPECT_FALSE(r.device.is_open());
    if (c.write_size == 4096) {
      // One write of the reset's CR, then one per 4 KiB of the report and its close.
      EXPECT_LE(r.device.writes(), 2 + static_cast<int>(expected.size() / 4096) + 1) << c.cancel_at;
    }
  }
}

TEST(ReportEngine, CtrlEscBetweenBandsClosesThePageWithItsFooterAndSkipsTheRest) {
  EngineRun r;
  r.records = 5;
  r.during_item = [&r](int n) {
    if (n == 1) {
      r.keyboard.type('x');  // read and dropped, F1 too (no help window while printing)
      r.keyboard.type(kF1);
    }
    if (n == 2) r.keyboard.type(kCtrlEsc);
  };
  EXPECT_EQ(r.print(), Outcome::kCancelled);
  EXPECT_EQ(r.device.bytes(), "\r" + header(1) + detail(1) + detail(2) + fill(1) + footer(1));
  EXPECT_EQ(r.sum, 1);  // the record printed when Ctrl-Esc came is not added
  EXPECT_TRUE(r.restored);
  EXPECT_EQ(r.st.device_name, "LPT1");
  EXPECT_TRUE(r.keyboard.done());
}

TEST(ReportEngine, CtrlEscAfterTheTotalsBandStillCancels) {
  EngineRun r;
  r.records = 1;
  r.steps.totals = [&r](reports::Report& rep) {
    rep.print(r.total);
    r.keyboard.type(kCtrlEsc);
  };
  EXPECT_EQ(r.print(), Outcome::kCancelled);
  EXPECT_EQ(r.device.bytes(), "\r" + header(1) + detail(1) + totals(1) + fill(0) + footer(1));
}

TEST(ReportFrame, ACancelledConsoleReportKeepsItsFileWithTheClosingFooterAndNoViewer) {
  EngineRun r;
  r.records = 3;
  r.st.device_name = "CON";
  r.during_item = [&r](int n) {
    if (n == 1) r.keyboard.type(kCtrlEsc);
  };
  r.devices = reports::host_devices(r.st);
  r.run();  // a viewer would wait for a key: the empty key script would fail the test
  EXPECT_TRUE(r.restarted);
  EXPECT_EQ(file_bytes(reports::report_text_file(r.st)),
            "\r" + header(1) + detail(1) + fill(2) + footer(1));
  EXPECT_EQ(r.st.device_name, "CON");
  EXPECT_FALSE(r.display.showed("Printing...."));
}

TEST(ReportFrame, APrinterReportShowsThePrintingNoticeUntilTheMainMenuRestarts) {
  EngineRun r;
  r.records = 1;
  CellBuffer during{};
  r.during_item = [&r, &during](int) { during = r.st.screen.cells(); };
  r.st.screen.blank_area();
  r.run();
  EXPECT_TRUE(r.restarted);
  EXPECT_EQ(testing::row_text(during, 11, 30, 21), "\xD6" + std::string(19, '\xC4') + "\xB7");
  EXPECT_EQ(testing::row_text(during, 12, 30, 21), "\xBA    Printing....   \xBA");
  EXPECT_EQ(testing::row_text(during, 13, 30, 21), "\xD3" + std::string(19, '\xC4') + "\xBD");
  EXPECT_EQ(testing::colour_at(during, 12, 35),
            screen::attr(screen::kWhite, screen::kMagenta, true));
  EXPECT_EQ(testing::colour_at(during, 12, 34), screen::attr(screen::kWhite, screen::kMagenta));
  EXPECT_EQ(testing::colour_at(during, 1, 1), screen::attr(screen::kBlack, screen::kCyan));
  EXPECT_EQ(testing::colour_at(during, 24, 80), screen::attr(screen::kBlack, screen::kCyan));
  for (const auto& [row, col] : {std::pair{14, 32}, {14, 50}, {12, 51}, {14, 52}, {13, 52}}) {
    EXPECT_EQ(testing::colour_at(during, row, col), screen::attr(screen::kWhite, screen::kBlack))
        << row << "," << col;
  }
  EXPECT_EQ(testing::colour_at(during, 14, 31), screen::attr(screen::kBlack, screen::kCyan));
  EXPECT_TRUE(r.display.showed_at(12, 35, "Printing...."));  // shown while it printed
  EXPECT_EQ(testing::row_text(r.cells(), 12, 35, 12), std::string(12, ' '));  // gone after
}

// A report that could not be delivered is said so once it has ended, with the device and
// the error, and waits for a key; printing goes on after a failed write.
TEST(ReportFrame, AnUndeliveredReportIsToldOnceAfterTheReport) {
  struct Case {
    const char* what;
    std::string device_name;
    std::function<void(FakeDevice&)> fault;
    std::vector<std::string> shown;  // texts of the message
    int opens;                       // openings of the device asked for
    bool printed;                    // the device took the report's bytes
  };
  const Case cases[] = {
      {"cannot open",
       "LPT2",
       [](FakeDevice& d) {
         d.fail_open({ENODEV, "LPT2: /dev/lp1: No such device"});
       },
       {"The report could not be sent to LPT2:", "LPT2: /dev/lp1: No such device"},
       2,
       false},
      {"a failed write",
       "COM1",
       [](FakeDevice& d) {
         d.fail_write(3, {EIO, "COM1: /dev/ttyS0: Input/output error"});
       },
       {"The report could not be sent to COM1:", "COM1: /dev/ttyS0: Input/output error"},
       2,
       true},
      {"the spooler refuses the job",
       "PRN",
       [](FakeDevice& d) {
         d.fail_close({EIO, "PRN: lp: no default destination"});
       },
       {"The report could not be sent to PRN:", "PRN: lp: no default destination"},
       2,
       true},
      {"a name that is no device",
       "C:\\REPORT.TXT",
       [](FakeDevice&) {},
       {"The report could not be sent to C:\\REPORT.TXT:",
        "not an output device: \"C:\\REPORT.TXT\""},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRun r;
    r.records = 2;
    r.st.device_name = c.device_name;
    c.fault(r.device);
    bool ended_before = false;
    r.st.screen.set_idle([&] {
      ended_before = !r.device.is_open() && r.opened.size() == static_cast<std::size_t>(c.opens);
    });
    r.keyboard.wait(20);
    r.keyboard.type('x');  // one key only: a second message would run out of keys
    r.run();
    EXPECT_TRUE(r.restarted);
    EXPECT_TRUE(r.keyboard.done());
    // The box at row 9, column 11, its texts from column 13: the device centred on its
    // first line, the error's lines below it, the key's line last.
    for (std::size_t i = 0; i < c.shown.size(); ++i) {
      const std::string text = i == 0 ? centre(c.shown[i], 56) : c.shown[i];
      EXPECT_TRUE(r.display.showed_at(10 + static_cast<int>(i), 13, text)) << c.shown[i];
    }
    EXPECT_TRUE(r.display.showed_at(16, 13, centre("Press any key to continue", 56)));
    EXPECT_EQ(static_cast<int>(r.opened.size()), c.opens);
    EXPECT_TRUE(ended_before);  // the message came once the report had ended
    if (c.printed) {            // printing went on to the last footer
      ASSERT_GE(r.device.bytes().size(), 3u);
      EXPECT_EQ(r.device.bytes().substr(r.device.bytes().size() - 3), "\r\f\r");
    }
  }
}

TEST(ReportFrame, ADeviceThatCannotBeOpenedSendsTheReportToTheStandardPrinterAndSaysSo) {
  EngineRun r;
  r.records = 1;
  r.device.fail_open({ENODEV, "LPT3: /dev/lp2: No such device"});
  FakeDevice standard;
  r.devices.standard_printer = [&standard](DeviceError*) {
    return std::make_unique<Forward>(standard);
  };
  r.st.device_name = "LPT3";
  r.keyboard.wait(1);  // a key typed before would be dropped by the cancel check
  r.keyboard.type(kEnter);
  r.run();
  EXPECT_EQ(standard.bytes(), "\r" + header(1) + detail(1) + totals(1) + fill(0) + footer(1));
  // The message box: the device's error on row 11, the outcome on row 15.
  EXPECT_TRUE(r.display.showed_at(11, 13, "LPT3: /dev/lp2: No such device"));
  EXPECT_TRUE(r.display.showed_at(15, 20, "It went to the default print queue instead."));
}

// The default print queue took the report but refused the job at the end (no default
// queue, say): the user is told that too, never that the report went there.
TEST(ReportFrame, AStandardPrinterThatRefusesTheReportIsSaidSoToo) {
  EngineRun r;
  r.records = 1;
  r.device.fail_open({ENODEV, "LPT2: /dev/lp1: No such file or directory"});
  FakeDevice standard;
  standard.set_one_job_per_opening(true);
  standard.fail_close({EIO, "the default print queue: lp: No default destination."});
  r.devices.standard_printer = [&standard](DeviceError*) {
    return std::make_unique<Forward>(standard);
  };
  r.st.device_name = "LPT2";
  r.keyboard.wait(1);
  r.keyboard.type(kEnter);
  r.run();
  EXPECT_TRUE(r.display.showed_at(11, 13, "LPT2: /dev/lp1: No such file or directory"));
  EXPECT_TRUE(r.display.showed_at(13, 20, "Nor could it go to the default print queue:"));
  EXPECT_TRUE(r.display.showed_at(14, 13, "the default print queue: lp: No default destination."));
  EXPECT_FALSE(r.display.showed("It went to the default print queue instead."));
}

TEST(ReportFrame, EachStationHasItsOwnReportTextFile) {
  EngineRun a;
  testing::FakeClock clock;
  testing::VirtualDisplay display;
  testing::ScriptedKeyboard keyboard{clock};
  Station b(posix_env(), a.dir.path(), display, keyboard, clock);
  const std::string a_file = reports::report_text_file(a.st);
  const std::string b_file = reports::report_text_file(b);
  EXPECT_NE(a_file, b_file);
  EXPECT_EQ(std::filesystem::path(a_file).parent_path(), std::filesystem::path(a.dir.path()));
  EXPECT_EQ(reports::report_text_file(a.st), a_file);  // the same for the report and viewer

  // Station A's console report is cancelled and kept; station B's report leaves it alone.
  a.records = 2;
  a.st.device_name = "CON";
  a.during_item = [&a](int) { a.keyboard.type(kCtrlEsc); };
  EXPECT_EQ(reports::print_report(a.st, a.steps, reports::host_devices(a.st), a.delivery),
            Outcome::kCancelled);
  const std::string kept = file_bytes(a_file);
  EXPECT_EQ(kept, "\r" + header(1) + detail(1) + fill(2) + footer(1));

  b.device_name = "CON";
  reports::Delivery b_delivery;
  reports::ReportSteps b_steps = a.steps;
  b_steps.detail = [&a](reports::Report& r) { r.print(a.item); };
  a.records = 1;
  EXPECT_EQ(reports::print_report(b, b_steps, reports::host_devices(b), b_delivery),
            Outcome::kCompleted);
  EXPECT_FALSE(b_delivery.failed) << b_delivery.error.text;
  EXPECT_EQ(file_bytes(a_file), kept);
  EXPECT_FALSE(file_bytes(b_file).empty());
}

// Files of cancelled console reports are kept until the next report on the console: then
// this station's and those of programs that have ended go; the others stay.
TEST(ReportFrame, TheNextConsoleReportRemovesTheFilesThatEndedProgramsLeft) {
  EngineRun r;
  namespace fs = std::filesystem;
  const fs::path own = reports::report_text_file(r.st);
  // "KSTEMP-<host>-<process>-<station>.TMP": the name without its last two parts.
  std::string prefix = own.filename().string();
  prefix.erase(prefix.rfind('-'));
  prefix.erase(prefix.rfind('-') + 1);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string live = std::to_string(::getpid());
  const std::string gone = std::to_string(ended);
  const auto make = [&r](const std::string& name) {
    std::ofstream(r.dir.file(name)) << "kept report";
    return name;
  };
  const std::vector<std::string> removed = {own.filename().string(), make(prefix + gone + "-1.TMP"),
                                            make(prefix + gone + "-ab12.TMP")};
  make(own.filename().string());
  const std::vector<std::string> stay = {
      make(prefix + live + "-ffff0.TMP"),           // another station of this program
      make("KSTEMP-elsewhere-" + gone + "-1.TMP"),  // another computer's
      make("KSTEMP.TMP"),
      make(prefix + "x" + gone + "-1.TMP"),
      make(prefix + gone + "-1.DAT"),
      make("GROWTH__.DAT")};

  EXPECT_EQ(reports::remove_left_report_files(r.st), 3);
  for (const std::string& name : removed)
    EXPECT_FALSE(fs::exists(r.dir.file(name))) << name;
  for (const std::string& name : stay)
    EXPECT_TRUE(fs::exists(r.dir.file(name))) << name;

  // The console report does it before it writes its own file.
  make(prefix + gone + "-2.TMP");
  r.records = 1;
  r.st.device_name = "CON";
  r.keyboard.wait(1);
  r.keyboard.type(kCtrlEsc);  // the viewer left at once
  r.run();
  EXPECT_FALSE(fs::exists(r.dir.file(prefix + gone + "-2.TMP")));
  for (const std::string& name : stay)
    EXPECT_TRUE(fs::exists(r.dir.file(name))) << name;
}

}  // namespace
}  // namespace kestrel
