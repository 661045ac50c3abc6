// Print queues: the submit program run by argument vector with the report on its input,
// its failures reported, and a real private print scheduler taking a report.
#include "harness/print_scheduler.h"
#include "platform/device_fixtures.h"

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

TEST(QueueDevice, RunsLpRawWithTheReportOnItsInput) {
  TempDir dir;
  DeviceSettings s = default_device_settings();
  s.lp_program = fake_lp(dir, 0);
  s.lpt3 = parse_device_target("queue:office", false);
  DeviceError e;
  const std::unique_ptr<Device> d = make_device("LPT3", s, "", &e);
  ASSERT_NE(d, nullptr) << e.text;
  ASSERT_TRUE(d->open(OpenMode::kCreate).ok());
  const std::string big(300000, 'z');  // more than any pipe holds at once
  ASSERT_TRUE(d->write(all_bytes()).ok());
  ASSERT_TRUE(d->write(big).ok());
  e = d->close();
  EXPECT_TRUE(e.ok()) << e.text;
  EXPECT_EQ(read_file(dir / "args"), "-s\n-o\nraw\n-d\noffice\n--\n");
  EXPECT_EQ(read_file(dir / "input"), all_bytes() + big);

  // The default queue: no destination named.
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

}  // namespace
}  // namespace kestrel::platform
