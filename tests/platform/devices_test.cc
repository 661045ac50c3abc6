// The output devices: the nine names, their settings, the null sink, the fake, the
// private report file, serial lines (a pseudo-terminal as the port) and device files.
#include "harness/pty.h"
#include "platform/device_fixtures.h"

#include <tuple>

extern char** environ;

namespace kestrel::platform {
namespace {

using namespace device_testing;
namespace fs = std::filesystem;
using Kind = DeviceTarget::Kind;

// ---- Names and settings ----------------------------------------------------------------

TEST(DeviceNames, TheNineDevicesAndNothingElse) {
  // Letter case and trailing blanks do not matter, since a device name may come from a
  // blank-padded field. The pairs are checked one by one, and the text is printed on failure.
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
  // Near misses: numbers out of range, a leading blank, a colon, an extension, a path, a trailing
  // tab. Only blanks at the end are forgiven, so "NUL\t" is refused while "LPT1    " above is
  // accepted.
  for (const std::string text : {"", " ", "KSTEMP.TMP", "LPT4", "COM3", "+PRN", " PRN", "PRN:",
                                 "PRN.TXT", "../PRN", "/dev/null", "NUL\t", "LPT", "CONX"}) {
    EXPECT_FALSE(device_name_from(text)) << text;
  }
  EXPECT_EQ(device_name_text(DeviceName::kCom2), "COM2");
}

// The flag passed to the parser decides only what a bare path means: "/dev/ttyUSB0" with true is a
// serial line at 9600. A rate after a comma makes the path serial even with false, and "file:"
// keeps a comma as part of the path, as "/dev/odd,name" shows.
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
    // Only a serial target has a meaningful rate; the 0 in the other rows is a filler and is not
    // compared.
    if (c.kind == Kind::kSerial) {
      EXPECT_EQ(t.baud, c.baud) << c.value;
    }
  }
  // A print queue's mode: raw unless the setting says text.
  for (const auto& [value, queue, text] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"queue:office", "office", false},
           {"queue:office,text", "office", true},
           {"queue:office, TEXT ", "office", true},
           {"queue:,text", "", true},
           {"queue:office,raw", "office", false},
       }) {
    // The mode word is matched without regard to case or the blanks around it, so "queue:office,
    // TEXT " gives the queue "office" in text mode.
    const DeviceTarget t = parse_device_target(value, false);
    EXPECT_EQ(t.kind, Kind::kQueue) << value << ": " << t.where;
    EXPECT_EQ(t.where, queue) << value;
    EXPECT_EQ(t.text, text) << value;
  }
  // One fault a row: an unknown or repeated mode, characters a queue name may not hold, a leading
  // dash or dot, a relative path, a rate that is not a known one. The flag is true here, so a path
  // such as "/dev/ttyS0," is refused even where a serial line is expected.
  for (const std::string& bad : std::vector<std::string>{
           "", "office", "queue:office,pdf", "queue:office,", "queue:office,text,raw", "queue:a b",
           "queue:x;rm -rf", "queue:-d", "queue:.hidden", "queue:q@host", "queue:a/b",
           "queue:" + std::string(128, 'q'), "dev/ttyS0", "file:relative", "/dev/ttyS0,9601",
           "/dev/ttyS0,fast", "/dev/ttyS0,", "serial:/dev/ttyS0,-9600", "lpt1"}) {
    EXPECT_EQ(parse_device_target(bad, true).kind, Kind::kInvalid) << bad;
  }
  // The length limit from both sides: 127 characters pass here, and the 128 of the list above are
  // refused.
  EXPECT_TRUE(valid_queue_name(std::string(127, 'q')));
  // The two bytes are an é in UTF-8; a letter outside ASCII makes the queue name invalid.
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
  // CON and NUL have no configurable target, so callers of target() must be ready for a null
  // pointer.
  EXPECT_EQ(d.target(DeviceName::kCon), nullptr);
  EXPECT_EQ(d.target(DeviceName::kNul), nullptr);

  std::map<std::string, std::string> env{{"KESTREL_LPT1", "queue:office"},
                                         {"KESTREL_COM1", "/dev/ttyUSB0,19200"},
                                         {"KESTREL_LPT2", "queue:bad name"},
                                         {"KESTREL_COM2", ""}};
  // Stands in for getenv: null when the variable is unset, otherwise a pointer into the map's own
  // string. It captures env by reference, so the entries added further down are seen by the second
  // reading.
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
  // The refusal happens in make_device, not while the settings are read. The message has to name
  // the variable so that the user knows which setting to correct.
  EXPECT_EQ(make_device("LPT2", s, "", &e), nullptr);
  EXPECT_EQ(e.os_error, EINVAL);
  EXPECT_NE(e.text.find("KESTREL_LPT2"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("LPT2"), std::string::npos) << e.text;

  // With settings of their own, PRN and AUX no longer follow LPT1 and COM1. The path for AUX
  // carries no rate and still becomes a serial line, so AUX is read with serial as its default.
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
  // Neither the shared "device" path nor the console file may have come into being: a refused name
  // leaves no trace on disk.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- Null, fake and plain file -----------------------------------------------------------

TEST(NullDevice, TakesEverything) {
  DeviceError e;
  const std::unique_ptr<Device> d = make_device("NUL", default_device_settings(), "", &e);
  ASSERT_NE(d, nullptr) << e.text;
  // Even the sink that discards everything insists on open before write, so a caller that forgets
  // to open is caught with NUL as well.
  EXPECT_FALSE(d->write("x").ok());  // not open yet
  send_report(*d, all_bytes());
  // The same object is opened a second time after its close, now with 1 MiB in one write, so a
  // device must be reusable after closing.
  send_report(*d, std::string(1 << 20, 'x'), OpenMode::kAppend);
}

TEST(FakeDevice, RecordsBytesAndFailsWhenTold) {
  FakeDevice d;
  // A write before open is refused and not counted: writes() is 3 further down, for "a", "b" and
  // "c" alone.
  EXPECT_EQ(d.write("early").os_error, EBADF);
  ASSERT_TRUE(d.open(OpenMode::kAppend).ok());
  EXPECT_EQ(d.last_mode(), OpenMode::kAppend);
  // The number picks the write that fails, counted from 1. Here "b" fails and leaves no bytes, and
  // "c" succeeds again, so the record reads "ac" although three writes were counted.
  d.fail_write(2, {ENOSPC, "full"});
  EXPECT_TRUE(d.write("a").ok());
  EXPECT_EQ(d.write("b").os_error, ENOSPC);
  EXPECT_TRUE(d.write("c").ok());
  EXPECT_EQ(d.bytes(), "ac");
  EXPECT_EQ(d.writes(), 3);
  d.fail_close({EIO, "gone"});
  // A close that reports an error still closes the device and still counts, so the caller need not
  // close again.
  EXPECT_EQ(d.close().os_error, EIO);
  EXPECT_FALSE(d.is_open());
  EXPECT_EQ(d.closes(), 1);
  d.fail_open({ENODEV, "no such"});
  // A refused open leaves the device closed and is not counted, so opens() stays at the 1 from the
  // first opening.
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
  // The mask belongs to the whole process, so it is put back right after the file is created. With
  // it at 0, the 0600 checked below can come only from the device itself.
  const mode_t old_mask = ::umask(0);  // the mode asked for is the mode the file gets
  send_report(*d, "\r");
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Appending keeps the "\r" already there, while the later opening with kCreate truncates,
  // leaving just "new".
  send_report(*d, all_bytes(), OpenMode::kAppend);
  EXPECT_EQ(read_file(path), "\r" + all_bytes());
  send_report(*d, "new");
  EXPECT_EQ(read_file(path), "new");

  // A file of this user left readable by others is made private on opening.
  write_file(path, "old", 0644);
  // Append mode is used so that one opening shows both effects: the content grows from "old" to
  // "oldx" while the mode drops from 0644 to 0600.
  send_report(*d, "x", OpenMode::kAppend);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(path), "oldx");
}

TEST(PlainFileDevice, RefusesLinksFifosAndASecondWriter) {
  TempDir dir;
  const std::string target = dir / "target";
  write_file(target, "keep");

  // The symbolic link gets a target of its own with a single name. Pointing it at the hard-linked
  // file would let the link count cause the refusal and hide whether symbolic links are refused.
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
    // The open must return at once for the FIFO too: a blocking write-only open would wait for a
    // reader that never comes, and the test would hang. kCreate is the mode that could do damage,
    // so the checks below prove that refusal comes before truncation.
    const DeviceError e = d->open(OpenMode::kCreate);
    EXPECT_FALSE(e.ok()) << path;
    EXPECT_NE(e.text.find(path), std::string::npos) << e.text;
  }
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(read_file(linked), "keep");

  const std::string path = dir / "report.txt";
  const std::unique_ptr<Device> first = make_plain_file_device(path);
  // Both devices live in one process, so the exclusion must work between two openings of the file.
  // Traditional POSIX record locks belong to the process and would let the second one in.
  const std::unique_ptr<Device> second = make_plain_file_device(path);
  ASSERT_TRUE(first->open(OpenMode::kCreate).ok());
  ASSERT_TRUE(first->write("mine").ok());
  const DeviceError busy = second->open(OpenMode::kCreate);
  EXPECT_EQ(busy.os_error, EAGAIN) << busy.text;
  EXPECT_TRUE(first->close().ok());
  EXPECT_EQ(read_file(path), "mine");  // the refused opening truncated nothing
  // Once the first writer has closed, the same second object opens without trouble, so a busy
  // refusal leaves it usable.
  EXPECT_TRUE(second->open(OpenMode::kAppend).ok());
  EXPECT_TRUE(second->close().ok());
}

// ---- Serial lines and device files ------------------------------------------------------

using testing::Pty;

TEST(SerialDevice, RawAtTheBaudRateBytesUnchangedSettingsRestored) {
  Pty pty;
  const termios before = pty.settings();
  ASSERT_NE(before.c_oflag & OPOST, 0u);  // a fresh terminal translates LF to CR LF

  DeviceSettings s = default_device_settings();
  // Only COM2 is pointed at the pseudo-terminal, and the device is then made by name, so the path
  // from setting to open line is covered as well.
  s.com2 = parse_device_target(pty.path() + ",19200", true);
  DeviceError e;
  const std::unique_ptr<Device> d = make_device("COM2", s, "", &e);
  ASSERT_NE(d, nullptr) << e.text;
  ASSERT_TRUE(d->open(OpenMode::kCreate).ok());
  // Read while the device is open, since close puts the old settings back. Output processing would
  // add a CR to each LF, and flow control or signal characters would give some of the 256 byte
  // values a meaning of their own.
  const termios raw = pty.settings();
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B19200));

  const std::string bytes = all_bytes();
  ASSERT_TRUE(d->write(bytes).ok());
  EXPECT_TRUE(d->close().ok());
  // The report is 272 bytes, 16 of framing and 256 values, and is collected only after close, so
  // restoring the settings must not discard output that has not been read yet.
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
  // Each error comes from a different step. A plain file opens but is no terminal, giving ENOTTY;
  // a missing path gives ENOENT, as nothing is created; ENXIO is what a non-blocking write-only
  // open of a FIFO without a reader returns, where a blocking one would wait.
  for (const Case& c : {Case{plain, ENOTTY}, Case{missing, ENOENT}, Case{fifo, ENXIO}}) {
    DeviceError e;
    const std::unique_ptr<Device> d =
        make_device(DeviceTarget{Kind::kSerial, c.path, 9600}, "lp", &e);
    // Making the device succeeds even for an unsuitable path; the path is examined only by open.
    ASSERT_NE(d, nullptr);
    e = d->open(OpenMode::kCreate);
    EXPECT_EQ(e.os_error, c.error) << c.path << ": " << e.text;
    // After a failed open the device counts as closed, so a write gets EBADF and cannot reach a
    // half-opened file.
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
    // kCreate means neither truncate nor create for a device file: the plain file keeps its
    // content, and the missing path stays missing.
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
  // Five bytes went in and the same five must come out. With output processing on, the first LF
  // would arrive as CR LF and the comparison would fail.
  EXPECT_EQ(pty.read(5), "A\nB\r\n");

  // A FIFO with a reader (a printer filter listening on it) gets the bytes as written.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader has to exist before the device opens the FIFO. O_NONBLOCK lets this open return
  // although no writer is there yet.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::unique_ptr<Device> f = make_device(DeviceTarget{Kind::kDeviceFile, fifo, 0}, "lp", &e);
  const std::string band = "band\r\x0c\r";
  send_report(*f, band);
  char buf[16];
  // The device is already closed, but the FIFO keeps the data while the reader holds it open. The
  // 7 bytes of the band fit the buffer, so a single read is enough.
  const ssize_t n = ::read(reader, buf, sizeof buf);
  // A failed read returns -1; it is turned into length 0, so the comparison fails cleanly instead
  // of building a string of enormous size.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), band);
  ::close(reader);
}

}  // namespace
}  // namespace kestrel::platform
