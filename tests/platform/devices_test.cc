#include "platform/devices.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;
using Kind = DeviceTarget::Kind;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kdev.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] std::string operator/(const std::string& name) const {
    return (path_ / name).string();
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  ::chmod(path.c_str(), mode);
}

// Every byte value, and a band's framing: what a report may send.
std::string all_bytes() {
  std::string s = "HEADER\r\nline\n\r\x0c\r";
  for (int b = 0; b < 256; ++b)
    s.push_back(static_cast<char>(b));
  return s;
}

void send_report(Device& d, const std::string& bytes, OpenMode mode = OpenMode::kCreate) {
  ASSERT_TRUE(d.open(mode).ok());
  ASSERT_TRUE(d.write(bytes).ok());
  const DeviceError e = d.close();
  ASSERT_TRUE(e.ok()) << e.text;
}

// ---- Names and settings ----------------------------------------------------------------

TEST(DeviceNames, TheNineDevicesAndNothingElse) {
  for (const auto& [text, name] : std::vector<std::pair<std::string, DeviceName>>{
           {"CON", DeviceName::kCon},
           {"PRN", DeviceName::kPrn},
           {"LPT1", DeviceName::kLpt1},
           {"LPT2", DeviceName::kLpt2},
           {"LPT3", DeviceName::kLpt3},
           {"COM1", DeviceName::kCom1},
           {"COM2", DeviceName::kCom2},
           {"AUX", DeviceName::kAux},
           {"NUL", DeviceName::kNul},
           {"LPT1    ", DeviceName::kLpt1},  // as the 8-character field holds it
           {"lpt1", DeviceName::kLpt1}}) {
    EXPECT_EQ(device_name_from(text), name) << text;
  }
  for (const std::string text : {"", " ", "KSTEMP.TMP", "LPT4", "COM3", "+PRN", " PRN", "PRN:",
                                 "PRN.TXT", "../PRN", "/dev/null", "NUL\t", "LPT", "CONX"}) {
    EXPECT_FALSE(device_name_from(text)) << text;
  }
  EXPECT_EQ(device_name_text(DeviceName::kCom2), "COM2");
}

TEST(DeviceSettings, TargetsParsed) {
  struct Case {
    std::string value;
    bool serial_by_default;
    Kind kind;
    std::string where;
    int baud;
  };
  for (const Case& c : std::vector<Case>{
           {"null", false, Kind::kNull, "", 0},
           {"queue:office", false, Kind::kQueue, "office", 0},
           {"queue:", false, Kind::kQueue, "", 0},
           {" queue:HP_LaserJet-4.1 ", false, Kind::kQueue, "HP_LaserJet-4.1", 0},
           {"file:/dev/usb/lp0", false, Kind::kDeviceFile, "/dev/usb/lp0", 0},
           {"file:/dev/odd,name", false, Kind::kDeviceFile, "/dev/odd,name", 0},
           {"/dev/usb/lp0", false, Kind::kDeviceFile, "/dev/usb/lp0", 0},
           {"/dev/ttyUSB0,19200", false, Kind::kSerial, "/dev/ttyUSB0", 19200},
           {"/dev/ttyUSB0", true, Kind::kSerial, "/dev/ttyUSB0", 9600},
           {"/dev/ttyUSB0,115200", true, Kind::kSerial, "/dev/ttyUSB0", 115200},
           {"serial:/dev/ttyS2", false, Kind::kSerial, "/dev/ttyS2", 9600},
       }) {
    const DeviceTarget t = parse_device_target(c.value, c.serial_by_default);
    EXPECT_EQ(t.kind, c.kind) << c.value << ": " << t.where;
    EXPECT_EQ(t.where, c.where) << c.value;
    if (c.kind == Kind::kSerial) {
      EXPECT_EQ(t.baud, c.baud) << c.value;
    }
  }
  for (const std::string& bad : std::vector<std::string>{
           "", "office", "queue:a b", "queue:x;rm -rf", "queue:-d", "queue:.hidden", "queue:q@host",
           "queue:a/b", "queue:" + std::string(128, 'q'), "dev/ttyS0", "file:relative",
           "/dev/ttyS0,9601", "/dev/ttyS0,fast", "/dev/ttyS0,", "serial:/dev/ttyS0,-9600",
           "lpt1"}) {
    EXPECT_EQ(parse_device_target(bad, true).kind, Kind::kInvalid) << bad;
  }
  EXPECT_TRUE(valid_queue_name(std::string(127, 'q')));
  EXPECT_FALSE(valid_queue_name("caf\xc3\xa9"));
}

TEST(DeviceSettings, DefaultsAndEnvironment) {
  const DeviceSettings d = default_device_settings();
  EXPECT_EQ(d.lpt1.kind, Kind::kQueue);
  EXPECT_EQ(d.lpt1.where, "");  // the default queue
  EXPECT_EQ(d.prn.kind, Kind::kQueue);
  EXPECT_EQ(d.com1.kind, Kind::kSerial);
  EXPECT_EQ(d.com1.where, "/dev/ttyS0");
  EXPECT_EQ(d.aux.where, "/dev/ttyS0");
  EXPECT_EQ(d.com2.where, "/dev/ttyS1");
  EXPECT_EQ(d.target(DeviceName::kCon), nullptr);
  EXPECT_EQ(d.target(DeviceName::kNul), nullptr);

  std::map<std::string, std::string> env{{"KESTREL_LPT1", "queue:office"},
                                         {"KESTREL_COM1", "/dev/ttyUSB0,19200"},
                                         {"KESTREL_LPT2", "queue:bad name"},
                                         {"KESTREL_COM2", ""}};
  const auto lookup = [&](const char* v) -> const char* {
    const auto it = env.find(v);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  DeviceSettings s = device_settings_from(lookup);
  EXPECT_EQ(s.lpt1.where, "office");
  EXPECT_EQ(s.prn.where, "office");  // PRN follows LPT1
  EXPECT_EQ(s.com1.where, "/dev/ttyUSB0");
  EXPECT_EQ(s.com1.baud, 19200);
  EXPECT_EQ(s.aux.where, "/dev/ttyUSB0");  // AUX follows COM1
  EXPECT_EQ(s.com2.where, "/dev/ttyS1");   // empty: the default
  EXPECT_EQ(s.lpt2.kind, Kind::kInvalid);
  // An invalid setting never falls back to another printer: the device is refused.
  DeviceError e;
  EXPECT_EQ(make_device("LPT2", s, "", &e), nullptr);
  EXPECT_EQ(e.os_error, EINVAL);
  EXPECT_NE(e.text.find("KESTREL_LPT2"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("LPT2"), std::string::npos) << e.text;

  env["KESTREL_PRN"] = "null";
  env["KESTREL_AUX"] = "/dev/ttyS3";
  s = device_settings_from(lookup);
  EXPECT_EQ(s.prn.kind, Kind::kNull);
  EXPECT_EQ(s.aux.kind, Kind::kSerial);
  EXPECT_EQ(s.aux.where, "/dev/ttyS3");
}

TEST(MakeDevice, RefusesEveryNameThatIsNotADevice) {
  TempDir dir;
  DeviceSettings s = default_device_settings();
  // Were any name taken for a device, it would be opened in this directory.
  for (DeviceTarget* t : {&s.prn, &s.lpt1, &s.lpt2, &s.lpt3, &s.com1, &s.com2, &s.aux}) {
    *t = DeviceTarget{Kind::kDeviceFile, dir / "device", 0};
  }
  for (const std::string& name : std::vector<std::string>{"KSTEMP.TMP", dir / "out.txt", "LPT4",
                                                          "+PRN", "PRN.TXT", "", "..", "CON:"}) {
    DeviceError e;
    EXPECT_EQ(make_device(name, s, dir / "console.txt", &e), nullptr) << name;
    EXPECT_EQ(e.os_error, EINVAL) << name;
    EXPECT_NE(e.text.find("not an output device"), std::string::npos) << e.text;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- Null, fake and plain file -----------------------------------------------------------

TEST(NullDevice, TakesEverything) {
  DeviceError e;
  const std::unique_ptr<Device> d = make_device("NUL", default_device_settings(), "", &e);
  ASSERT_NE(d, nullptr) << e.text;
  EXPECT_FALSE(d->write("x").ok());  // not open yet
  send_report(*d, all_bytes());
  send_report(*d, std::string(1 << 20, 'x'), OpenMode::kAppend);
}

TEST(FakeDevice, RecordsBytesAndFailsWhenTold) {
  FakeDevice d;
  EXPECT_EQ(d.write("early").os_error, EBADF);
  ASSERT_TRUE(d.open(OpenMode::kAppend).ok());
  EXPECT_EQ(d.last_mode(), OpenMode::kAppend);
  d.fail_write(2, {ENOSPC, "full"});
  EXPECT_TRUE(d.write("a").ok());
  EXPECT_EQ(d.write("b").os_error, ENOSPC);
  EXPECT_TRUE(d.write("c").ok());
  EXPECT_EQ(d.bytes(), "ac");
  EXPECT_EQ(d.writes(), 3);
  d.fail_close({EIO, "gone"});
  EXPECT_EQ(d.close().os_error, EIO);
  EXPECT_FALSE(d.is_open());
  EXPECT_EQ(d.closes(), 1);
  d.fail_open({ENODEV, "no such"});
  EXPECT_EQ(d.open(OpenMode::kCreate).os_error, ENODEV);
  EXPECT_EQ(d.opens(), 1);
  EXPECT_FALSE(d.is_open());
}

TEST(PlainFileDevice, PrivateFileCreatedTruncatedOrAppended) {
  TempDir dir;
  const std::string path = dir / "report.txt";
  DeviceError e;
  const std::unique_ptr<Device> d = make_device("CON", default_device_settings(), path, &e);
  ASSERT_NE(d, nullptr) << e.text;
  const mode_t old_mask = ::umask(0);  // the mode asked for is the mode the file gets
  send_report(*d, "\r");
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  send_report(*d, all_bytes(), OpenMode::kAppend);
  EXPECT_EQ(read_file(path), "\r" + all_bytes());
  send_report(*d, "new");
  EXPECT_EQ(read_file(path), "new");

  // A file of this user left readable by others is made private on opening.
  write_file(path, "old", 0644);
  send_report(*d, "x", OpenMode::kAppend);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(path), "oldx");
}

TEST(PlainFileDevice, RefusesLinksFifosAndASecondWriter) {
  TempDir dir;
  const std::string target = dir / "target";
  write_file(target, "keep");

  const std::string linked = dir / "linked";
  write_file(linked, "keep");
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(linked.c_str(), link.c_str()), 0);
  const std::string hard = dir / "hard";
  ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {link, hard, fifo, dir.path().string()}) {
    const std::unique_ptr<Device> d = make_plain_file_device(path);
    const DeviceError e = d->open(OpenMode::kCreate);
    EXPECT_FALSE(e.ok()) << path;
    EXPECT_NE(e.text.find(path), std::string::npos) << e.text;
  }
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(read_file(linked), "keep");

  const std::string path = dir / "report.txt";
  const std::unique_ptr<Device> first = make_plain_file_device(path);
  const std::unique_ptr<Device> second = make_plain_file_device(path);
  ASSERT_TRUE(first->open(OpenMode::kCreate).ok());
  ASSERT_TRUE(first->write("mine").ok());
  const DeviceError busy = second->open(OpenMode::kCreate);
  EXPECT_EQ(busy.os_error, EAGAIN) << busy.text;
  EXPECT_TRUE(first->close().ok());
  EXPECT_EQ(read_file(path), "mine");  // the refused opening truncated nothing
  EXPECT_TRUE(second->open(OpenMode::kAppend).ok());
  EXPECT_TRUE(second->close().ok());
}

// ---- Serial lines and device files ------------------------------------------------------

// A pseudo-terminal standing in for a serial port: the program writes to its slave side,
// the test reads what arrives on the master side.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    slave_path_ = ::ptsname(master_);
    // Held open by the test so that the line's settings can be read and its bytes stay
    // readable after the device has closed it.
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("open pty slave");
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] const std::string& path() const { return slave_path_; }
  [[nodiscard]] termios settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  // Reads until `n` bytes arrived or nothing more comes for a while.
  [[nodiscard]] std::string read(std::size_t n) const {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t r = ::read(master_, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

TEST(SerialDevice, RawAtTheBaudRateBytesUnchangedSettingsRestored) {
  Pty pty;
  const termios before = pty.settings();
  ASSERT_NE(before.c_oflag & OPOST, 0u);  // a fresh terminal translates LF to CR LF

  DeviceSettings s = default_device_settings();
  s.com2 = parse_device_target(pty.path() + ",19200", true);
  DeviceError e;
  const std::unique_ptr<Device> d = make_device("COM2", s, "", &e);
  ASSERT_NE(d, nullptr) << e.text;
  ASSERT_TRUE(d->open(OpenMode::kCreate).ok());
  const termios raw = pty.settings();
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B19200));

  const std::string bytes = all_bytes();
  ASSERT_TRUE(d->write(bytes).ok());
  EXPECT_TRUE(d->close().ok());
  EXPECT_EQ(pty.read(bytes.size()), bytes);

  const termios after = pty.settings();
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST(SerialDevice, RefusesWhatIsNotASerialLine) {
  TempDir dir;
  const std::string plain = dir / "plain";
  write_file(plain, "keep");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir / "ttyS9";
  struct Case {
    std::string path;
    int error;
  };
  for (const Case& c : {Case{plain, ENOTTY}, Case{missing, ENOENT}, Case{fifo, ENXIO}}) {
    DeviceError e;
    const std::unique_ptr<Device> d =
        make_device(DeviceTarget{Kind::kSerial, c.path, 9600}, "lp", &e);
    ASSERT_NE(d, nullptr);
    e = d->open(OpenMode::kCreate);
    EXPECT_EQ(e.os_error, c.error) << c.path << ": " << e.text;
    EXPECT_EQ(d->write("x").os_error, EBADF);
  }
  EXPECT_EQ(read_file(plain), "keep");
  EXPECT_FALSE(fs::exists(missing));
}

TEST(DeviceFile, WritesADeviceAndNeverAPlainFile) {
  TempDir dir;
  const std::string plain = dir / "plain";
  write_file(plain, "keep");
  const std::string missing = dir / "lp0";
  for (const std::string& path : {plain, missing}) {
    DeviceError e;
    const std::unique_ptr<Device> d =
        make_device(parse_device_target("file:" + path, false), "lp", &e);
    ASSERT_NE(d, nullptr) << e.text;
    EXPECT_FALSE(d->open(OpenMode::kCreate).ok()) << path;
  }
  EXPECT_EQ(read_file(plain), "keep");
  EXPECT_FALSE(fs::exists(missing));

  // A terminal behind a device file gets its bytes unchanged too.
  Pty pty;
  DeviceError e;
  const std::unique_ptr<Device> d =
      make_device(parse_device_target("file:" + pty.path(), false), "lp", &e);
  ASSERT_NE(d, nullptr) << e.text;
  send_report(*d, "A\nB\r\n");
  EXPECT_EQ(pty.read(5), "A\nB\r\n");

  // A FIFO with a reader (a printer filter listening on it) gets the bytes as written.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::unique_ptr<Device> f = make_device(DeviceTarget{Kind::kDeviceFile, fifo, 0}, "lp", &e);
  const std::string band = "band\r\x0c\r";
  send_report(*f, band);
  char buf[16];
  const ssize_t n = ::read(reader, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), band);
  ::close(reader);
}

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
