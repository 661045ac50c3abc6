// Print queues: the submit program run by argument vector with the report on its input,
// its failures reported, and a real private print scheduler taking a report.
#include "harness/print_scheduler.h"
#include "platform/device_fixtures.h"

#include <sstream>

namespace kestrel::platform {
namespace {

using namespace device_testing;
namespace fs = std::filesystem;
using Kind = DeviceTarget::Kind;

// ---- Print queues ---------------------------------------------------------------------------

// A stand-in for the printing system's submit program: keeps its arguments and its input,
// says something on its standard error and ends with the given status, optionally before
// reading anything.
std::string fake_lp(const TempDir& dir, int status, bool read_input = true) {
  const std::string path = dir / "lp";
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "args") + "'\n";
  if (read_input) script += "cat > '" + (dir / "input") + "'\n";
  script += "echo 'lp: the queue is sulking' >&2\nexit " + std::to_string(status) + "\n";
  write_file(path, script, 0755);
  return path;
}

TEST(QueueDevice, RunsLpRawOrAsTextWithTheReportOnItsInput) {
  TempDir dir;
  DeviceSettings s = default_device_settings();
  s.lp_program = fake_lp(dir, 0);
  const std::string big(300000, 'z');  // more than any pipe holds at once
  using namespace std::string_literals;
  struct Case {
    std::string setting;
    std::vector<std::string> writes;
    std::string args;
    std::string input;
  };
  for (const Case& c : std::vector<Case>{
           // Raw: every byte as it is.
           {"queue:office", {all_bytes(), big}, "-s\n-o\nraw\n-d\noffice\n--\n", all_bytes() + big},
           // Text: code page 437 (e acute, a box line, the up arrow of a NAV marker, code 0)
           // in a report's framing, in pieces that split a line, as UTF-8 plain text.
           {"queue:office,text",
            {"\rCaf\x82 \xc4\xc4"s, "\x18\r\n\rTOTAL"s, "\x00 9\r\n\r\f\rPAGE 2\r\n\r\f\r"s, big},
            "-s\n-o\ndocument-format=text/plain\n-d\noffice\n--\n",
            "Caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80\xe2\x86\x91\nTOTAL  9\n\fPAGE 2\n\f" + big},
       }) {
    s.lpt3 = parse_device_target(c.setting, false);
    DeviceError e;
    const std::unique_ptr<Device> d = make_device("LPT3", s, "", &e);
    ASSERT_NE(d, nullptr) << e.text;
    ASSERT_TRUE(d->open(OpenMode::kCreate).ok());
    for (const std::string& bytes : c.writes)
      ASSERT_TRUE(d->write(bytes).ok()) << c.setting;
    e = d->close();
    EXPECT_TRUE(e.ok()) << e.text;
    EXPECT_EQ(read_file(dir / "args"), c.args);
    EXPECT_EQ(read_file(dir / "input"), c.input) << c.setting;
    EXPECT_EQ(d->notice(), "");  // no lpstat beside this lp: nothing to say
  }

  // The default queue: no destination named.
  DeviceError e;
  const std::unique_ptr<Device> p = make_device("PRN", s, "", &e);
  send_report(*p, "x");
  EXPECT_EQ(read_file(dir / "args"), "-s\n-o\nraw\n--\n");
}

TEST(QueueDevice, AFailingLpIsAnErrorNeverSuccess) {
  TempDir dir;
  DeviceError e;
  // lp takes the report and then fails: closing says so, in lp's own words.
  {
    const std::unique_ptr<Device> d =
        make_device(DeviceTarget{Kind::kQueue, "office", 0}, fake_lp(dir, 3), &e);
    ASSERT_TRUE(d->open(OpenMode::kCreate).ok());
    EXPECT_TRUE(d->write("report").ok());
    e = d->close();
    EXPECT_EQ(e.os_error, EIO);
    EXPECT_NE(e.text.find("print queue office: lp: the queue is sulking"), std::string::npos)
        << e.text;
  }
  // lp ends before reading a byte while a long report is still being written: the writer
  // gets an error (not SIGPIPE), and closing tells the failure again.
  {
    const std::unique_ptr<Device> d =
        make_device(DeviceTarget{Kind::kQueue, "", 0}, fake_lp(dir, 1, false), &e);
    ASSERT_TRUE(d->open(OpenMode::kCreate).ok());
    DeviceError w;
    for (int i = 0; i < 64 && w.ok(); ++i)
      w = d->write(std::string(65536, 'x'));
    EXPECT_FALSE(w.ok());
    EXPECT_NE(w.text.find("the queue is sulking"), std::string::npos) << w.text;
    e = d->close();
    EXPECT_FALSE(e.ok());
    EXPECT_TRUE(d->close().ok());  // told once; the device is closed
  }
  // No such program: the opening fails with the host's error.
  {
    const std::unique_ptr<Device> d =
        make_device(DeviceTarget{Kind::kQueue, "office", 0}, dir / "no-lp", &e);
    e = d->open(OpenMode::kCreate);
    EXPECT_EQ(e.os_error, ENOENT) << e.text;
    EXPECT_FALSE(d->write("x").ok());
  }
}

// ---- A real print scheduler ----------------------------------------------------------------

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cups_.skip_reason().empty()) GTEST_SKIP() << cups_.skip_reason();
    ASSERT_TRUE(cups_.failure().empty()) << cups_.failure();
    lp_ = cups_.lp();
  }
  testing::PrintScheduler cups_;
  std::string lp_;
};

TEST_F(Scheduler, AReportReachesTheQueueByteForByte) {
  DeviceSettings s = device_settings_from([](const char* v) -> const char* {
    return std::string_view(v) == "KESTREL_LPT1" ? "queue:kestrel" : nullptr;
  });
  s.lp_program = lp_;
  DeviceError e;
  const std::unique_ptr<Device> d = make_device("LPT1", s, "", &e);
  ASSERT_NE(d, nullptr) << e.text;
  ASSERT_TRUE(d->open(OpenMode::kCreate).ok());
  ASSERT_TRUE(d->write(all_bytes()).ok());
  ASSERT_TRUE(d->write("TOTAL\r\n\r\x0c\r").ok());
  e = d->close();
  ASSERT_TRUE(e.ok()) << e.text;
  const std::optional<std::string> job = cups_.printed();
  ASSERT_TRUE(job) << "nothing printed:\n" << cups_.error_log();
  EXPECT_EQ(*job, all_bytes() + "TOTAL\r\n\r\x0c\r");
}

TEST_F(Scheduler, AQueueThatDoesNotExistIsAnError) {
  DeviceError e;
  const std::unique_ptr<Device> d = make_device(DeviceTarget{Kind::kQueue, "missing", 0}, lp_, &e);
  ASSERT_NE(d, nullptr) << e.text;
  ASSERT_TRUE(d->open(OpenMode::kCreate).ok());
  const DeviceError w = d->write("report\r\x0c\r");
  e = d->close();
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.os_error, EIO);
  EXPECT_NE(e.text.find("print queue missing"), std::string::npos) << e.text;
  (void)w;  // lp may end before or after taking the bytes; closing tells the failure either way
  EXPECT_TRUE(cups_.nothing_printed());
}

// A stopped queue takes the job and holds it: closing succeeds and the device says so.
TEST_F(Scheduler, AStoppedQueueIsSaidAndHoldsTheReport) {
  ASSERT_EQ(cups_.admin("cupsdisable", {cups_.queue()}), 0);
  DeviceError e;
  const std::unique_ptr<Device> d =
      make_device(DeviceTarget{Kind::kQueue, cups_.queue(), 0}, lp_, &e);
  send_report(*d, "held\r\n\r\f\r");
  EXPECT_EQ(d->notice(), "printer kestrel is stopped; the report waits in its queue");
  EXPECT_TRUE(cups_.nothing_printed());
  ASSERT_EQ(cups_.admin("cupsenable", {cups_.queue()}), 0);
  EXPECT_EQ(cups_.printed(), "held\r\n\r\f\r");
  // Running again, the queue says nothing; nor does the default queue, found by its name.
  send_report(*d, "x");
  EXPECT_EQ(d->notice(), "");
  ASSERT_EQ(cups_.admin("lpadmin", {"-d", cups_.queue()}), 0);
  ASSERT_EQ(cups_.admin("cupsdisable", {cups_.queue()}), 0);
  const std::unique_ptr<Device> p = make_device(DeviceTarget{Kind::kQueue, "", 0}, lp_, &e);
  send_report(*p, "y");
  EXPECT_EQ(p->notice(), "printer kestrel is stopped; the report waits in its queue");
}

// No scheduler listening: said as such, not as the missing queue lp names then.
TEST_F(Scheduler, ASchedulerThatCannotBeReachedIsSaidAsSuch) {
  const char* server = std::getenv("CUPS_SERVER");
  const std::string running = server ? server : "";
  TempDir dir;
  ::setenv("CUPS_SERVER", (dir / "no-scheduler.sock").c_str(), 1);
  for (const std::string queue : {"", "kestrel"}) {
    DeviceError e;
    const std::unique_ptr<Device> d = make_device(DeviceTarget{Kind::kQueue, queue, 0}, lp_, &e);
    ASSERT_TRUE(d->open(OpenMode::kCreate).ok());
    (void)d->write("report\r\f\r");
    e = d->close();
    EXPECT_EQ(e.os_error, EIO) << queue;
    EXPECT_EQ(e.text, (queue.empty() ? "the default print queue" : "print queue " + queue) +
                          ": the print scheduler cannot be reached");
  }
  ::setenv("CUPS_SERVER", running.c_str(), 1);
}

// A text queue's job rendered by the printing system: the PDF queue prints each line, and
// one page per form feed.
TEST_F(Scheduler, ATextQueueIsRenderedForAPdfPrinter) {
  if (!cups_.pdf_skip_reason().empty()) GTEST_SKIP() << cups_.pdf_skip_reason();
  DeviceError e;
  const std::unique_ptr<Device> d =
      make_device(DeviceTarget{Kind::kQueue, cups_.pdf_queue(), 0, true}, lp_, &e);
  std::string report = "\r";
  for (int page = 1; page <= 2; ++page) {
    for (int line = 1; line <= 66; ++line) {
      report += "PAGE " + std::to_string(page) + " LINE " + std::to_string(line) + " Caf\x82\r\n";
    }
    report += "\r\f\r";
  }
  send_report(*d, report);
  const std::optional<std::string> text = cups_.pdf_text();
  ASSERT_TRUE(text) << "no PDF:\n" << cups_.error_log();
  std::vector<std::string> pages;
  std::stringstream in(*text);
  for (std::string page; std::getline(in, page, '\f');)
    if (page.find_first_not_of(" \n") != std::string::npos) pages.push_back(page);
  ASSERT_EQ(pages.size(), 2u) << *text;
  for (int page = 1; page <= 2; ++page) {
    for (int line = 1; line <= 66; ++line) {
      const std::string want =
          "PAGE " + std::to_string(page) + " LINE " + std::to_string(line) + " Caf\xc3\xa9\n";
      EXPECT_NE(pages[static_cast<std::size_t>(page - 1)].find(want), std::string::npos) << want;
    }
  }
}

}  // namespace
}  // namespace kestrel::platform
