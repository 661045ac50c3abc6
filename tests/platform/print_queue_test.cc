// Print queues: the submit program run by argument vector with the report on its input,
// its failures reported, and a real private print scheduler taking a report.
#include "platform/device_fixtures.h"

extern char** environ;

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

// The directory names of PATH, each with its sibling "sbin" (administrative programs such
// as the scheduler live there and are often outside a user's PATH).
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    for (const fs::path& d : {fs::path(dir), fs::path(dir).parent_path() / "sbin"}) {
      const fs::path p = d / name;
      if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
  }
  return {};
}

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private print scheduler in a temporary directory, listening on a socket there, with one
// raw queue "kestrel" whose device is a file in that directory. Its clients find it through
// CUPS_SERVER, set for the test's lifetime.
class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cupsd = find_program("cupsd");
    const std::string lpadmin = find_program("lpadmin");
    lp_ = find_program("lp");
    if (cupsd.empty() || lpadmin.empty() || lp_.empty()) {
      GTEST_SKIP() << "the print scheduler test needs cupsd, lpadmin and lp "
                      "(Debian packages cups-daemon and cups-client)";
    }
    // The scheduler runs its device programs through its helper cups-exec, found in its
    // program directory beside the scheduler's installation.
    const fs::path prefix = fs::path(cupsd).parent_path().parent_path();
    fs::path exec;
    for (const fs::path& p : {prefix / "lib/cups", prefix / "libexec/cups"}) {
      if (fs::exists(p / "daemon/cups-exec")) exec = p / "daemon/cups-exec";
    }
    if (exec.empty()) GTEST_SKIP() << "cups-exec of " << cupsd << " not found";

    for (const char* d :
         {"etc", "spool", "tmp", "cache", "state", "log", "bin/backend", "bin/daemon"}) {
      fs::create_directories(dir_.path() / d);
    }
    socket_ = dir_ / "cups.sock";
    output_ = dir_ / "printed";
    fs::create_symlink(exec, dir_.path() / "bin/daemon/cups-exec");
    // The queue's device program: copies the job to the file its device URI names, whole
    // or not at all.
    write_file(dir_ / "bin/backend/kestreltest",
               "#!/bin/sh\n"
               "[ $# -eq 0 ] && { echo 'direct kestreltest \"Unknown\" \"file\"'; exit 0; }\n"
               "out=${DEVICE_URI#*:}\n"
               "if [ -n \"$6\" ]; then cat -- \"$6\"; else cat; fi > \"$out.part\" && "
               "mv -- \"$out.part\" \"$out\"\n",
               0700);
    write_file(dir_ / "etc/cupsd.conf",
               "LogLevel warn\nListen " + socket_ +
                   "\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                   "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                   "</Policy>\n");
    std::string files;
    for (const auto& [key, sub] :
         std::vector<std::pair<std::string, std::string>>{{"ServerRoot", "etc"},
                                                          {"ServerBin", "bin"},
                                                          {"RequestRoot", "spool"},
                                                          {"TempDir", "tmp"},
                                                          {"CacheDir", "cache"},
                                                          {"StateDir", "state"},
                                                          {"AccessLog", "log/access_log"},
                                                          {"ErrorLog", "log/error_log"},
                                                          {"PageLog", "log/page_log"}}) {
      files += key + " " + (dir_ / sub) + "\n";
    }
    write_file(dir_ / "etc/cups-files.conf", files);

    std::vector<std::string> args{
        cupsd, "-f", "-c", dir_ / "etc/cupsd.conf", "-s", dir_ / "etc/cups-files.conf"};
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "log/stdout").c_str(),
                                       O_WRONLY | O_CREAT, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << "cannot start " << cupsd;

    const char* old = std::getenv("CUPS_SERVER");
    if (old) old_server_ = old;
    ::setenv("CUPS_SERVER", socket_.c_str(), 1);
    server_set_ = true;
    ASSERT_TRUE(wait_for_socket())
        << "the scheduler did not start:\n"
        << read_file(dir_ / "log/stdout") << read_file(dir_ / "log/error_log");
    ASSERT_EQ(run({lpadmin, "-p", "kestrel", "-v", "kestreltest:" + output_, "-E"}), 0)
        << read_file(dir_ / "log/error_log");
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    if (!server_set_) return;
    if (old_server_) {
      ::setenv("CUPS_SERVER", old_server_->c_str(), 1);
    } else {
      ::unsetenv("CUPS_SERVER");
    }
  }

  bool wait_for_socket() const {
    for (int i = 0; i < 200; ++i) {
      const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      socket_.copy(addr.sun_path, sizeof addr.sun_path - 1);
      const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(s);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The job as the queue's device received it, once it has been printed.
  std::optional<std::string> printed() const {
    for (int i = 0; i < 400; ++i) {
      if (fs::exists(output_)) return read_file(output_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  TempDir dir_;
  std::string socket_;
  std::string output_;
  std::string lp_;
  pid_t pid_ = -1;
  bool server_set_ = false;
  std::optional<std::string> old_server_;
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
  const std::optional<std::string> job = printed();
  ASSERT_TRUE(job) << "nothing printed:\n" << read_file(dir_ / "log/error_log");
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
  EXPECT_FALSE(fs::exists(output_));
}

}  // namespace
}  // namespace kestrel::platform
