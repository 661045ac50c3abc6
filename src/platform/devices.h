#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The output devices a report is sent to. The program knows nine device names; each maps,
// through DeviceSettings, to a target on the host: nothing, a print queue of the host's
// printing system, a printer device file or a serial line. The console's report goes to a
// plain file instead (the report text file), written by PlainFileDevice.
namespace kestrel::platform {

// The result of a device operation: empty when it succeeded; otherwise the host's error
// number (EIO when the printing program failed, which has none of its own) and a text
// that names the device and says what went wrong, fit to show the user.
struct DeviceError {
  int os_error = 0;
  std::string text;
  [[nodiscard]] bool ok() const { return os_error == 0 && text.empty(); }
};

// The device names a data file may hold.
enum class DeviceName { kCon, kPrn, kLpt1, kLpt2, kLpt3, kCom1, kCom2, kAux, kNul };

// The name a data file holds, trailing blanks ignored, in any letter case; nothing for
// anything else (a file name, "LPT4", "+PRN", a path).
[[nodiscard]] std::optional<DeviceName> device_name_from(std::string_view text);
[[nodiscard]] std::string_view device_name_text(DeviceName name);

// How a report opens its device: kCreate starts afresh (a file is truncated), kAppend
// continues what an earlier opening wrote (a file is appended to). A device stream has no
// earlier contents: both open it alike.
enum class OpenMode { kCreate, kAppend };

// One report's way to a device: open, write any number of times, close. Never throws for
// a failure of the host; every failure comes back as a DeviceError. Destroying an open
// device closes it as close() does.
class Device {
 public:
  virtual ~Device() = default;
  [[nodiscard]] virtual DeviceError open(OpenMode mode) = 0;
  // All the bytes, unchanged, or an error.
  [[nodiscard]] virtual DeviceError write(std::string_view bytes) = 0;
  // Hands the report over (a print queue: the printing program has taken the job) and
  // releases the device. Closing a device that is not open does nothing.
  [[nodiscard]] virtual DeviceError close() = 0;
  // Whether each opening is a job of its own that a later opening cannot add to (a print
  // queue): what is meant to continue it must be written before it is closed.
  [[nodiscard]] virtual bool one_job_per_opening() const { return false; }
  // What the user should know about the report handed over by the last closing, although
  // it did not fail (a print queue that is stopped holds it); empty when nothing.
  [[nodiscard]] virtual std::string notice() const { return {}; }
};

// Where one device name leads on the host.
struct DeviceTarget {
  enum class Kind {
    kNull,        // the bytes are dropped
    kQueue,       // a print queue: `where` is its name, empty for the default queue; `text`
                  // when the queue is given the report as plain text instead of raw bytes
    kDeviceFile,  // an existing printer device (character device or FIFO) at `where`
    kSerial,      // a serial line at `where`, raw at `baud` bits per second
    kInvalid,     // a setting that could not be understood: `where` says why
  };
  Kind kind = Kind::kNull;
  std::string where;
  int baud = 9600;
  bool text = false;
};

// Reads one setting:
//   null                the null sink
//   queue:NAME[,MODE]   print queue NAME; "queue:" alone is the default queue. MODE is
//                       raw (the default: the report's bytes as they are) or text (the
//                       report as UTF-8 plain text for the printing system to render)
//   file:PATH           printer device file
//   serial:PATH[,BAUD]  serial line
//   PATH[,BAUD]         an absolute path: a serial line when `serial_by_default` or a BAUD
//                       is given, otherwise a printer device file
// Anything else, a queue name that is not a plain print queue name or an unknown BAUD
// gives kInvalid.
[[nodiscard]] DeviceTarget parse_device_target(std::string_view value, bool serial_by_default);

// A report's bytes (code page 437, CR LF FF framing) as UTF-8 plain text: every CR
// dropped, line feeds and form feeds (the page breaks) kept, every other byte the UTF-8
// of its code page 437 glyph (code 0 a blank). Byte by byte, so that a report converted
// in pieces gives the same text as converted whole.
[[nodiscard]] std::string report_as_text(std::string_view bytes);

// The baud rates a serial line can be set to.
[[nodiscard]] bool valid_baud(int baud);
// A plain print queue name: 1-127 letters, digits, '_', '-' and '.', not starting with
// '-' or '.'.
[[nodiscard]] bool valid_queue_name(std::string_view name);

// Where each printer and serial name leads. CON (the report text file) and NUL (always
// the null sink) have no setting.
struct DeviceSettings {
  DeviceTarget prn, lpt1, lpt2, lpt3, com1, com2, aux;
  // The printing system's submit program, looked up in PATH unless it holds a '/'.
  std::string lp_program = "lp";
  // The setting of a printer or serial name; nothing for CON and NUL.
  [[nodiscard]] const DeviceTarget* target(DeviceName name) const;
};

// PRN and LPT1 the default print queue, LPT2 and LPT3 the parallel printer devices
// /dev/lp1 and /dev/lp2, COM1 and AUX /dev/ttyS0, COM2 /dev/ttyS1, serial lines at 9600.
[[nodiscard]] DeviceSettings default_device_settings();

// The defaults, each replaced by the variable KESTREL_<NAME> (KESTREL_LPT1=queue:office,
// KESTREL_COM1=/dev/ttyUSB0,9600) that `lookup` finds set and not empty. PRN follows LPT1
// and AUX follows COM1 unless they have their own.
[[nodiscard]] DeviceSettings device_settings_from(
    const std::function<const char*(const char*)>& lookup);
// The same from the process's environment.
[[nodiscard]] DeviceSettings device_settings_from_environment();

// The device for a name held in a data file. CON writes the report text file at
// `console_file`. A name that is not one of the nine devices, or a device whose setting is
// invalid, gives nothing and the reason in `error`.
[[nodiscard]] std::unique_ptr<Device> make_device(std::string_view name,
                                                  const DeviceSettings& settings,
                                                  const std::string& console_file,
                                                  DeviceError* error);

// The device for one target; nothing (and the reason) for an invalid one.
[[nodiscard]] std::unique_ptr<Device> make_device(const DeviceTarget& target,
                                                  const std::string& lp_program,
                                                  DeviceError* error);

// A plain file private to its user: created readable and writable by its owner only, never
// through a symbolic link, refused when it is not a regular file of this user with a single
// name, and locked for as long as it is open, so that a second station writing the same
// file is refused instead of mixing its report into this one.
[[nodiscard]] std::unique_ptr<Device> make_plain_file_device(std::string path);

// A device in memory for tests: keeps the bytes of every successful write, counts the
// openings and closings, and can be told to fail an opening, the Nth write (counted from
// 1 over the device's life) or a closing.
class FakeDevice final : public Device {
 public:
  DeviceError open(OpenMode mode) override;
  DeviceError write(std::string_view bytes) override;
  DeviceError close() override;

  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] int opens() const { return opens_; }
  [[nodiscard]] int closes() const { return closes_; }
  [[nodiscard]] int writes() const { return writes_; }
  [[nodiscard]] OpenMode last_mode() const { return last_mode_; }
  [[nodiscard]] bool one_job_per_opening() const override { return one_job_; }
  void set_one_job_per_opening(bool one_job) { one_job_ = one_job; }

  void fail_open(DeviceError error) { open_error_ = std::move(error); }
  void fail_write(int nth, DeviceError error) {
    fail_write_at_ = nth;
    write_error_ = std::move(error);
  }
  void fail_close(DeviceError error) { close_error_ = std::move(error); }

 private:
  std::string bytes_;
  bool open_ = false;
  int opens_ = 0;
  int closes_ = 0;
  int writes_ = 0;
  OpenMode last_mode_ = OpenMode::kCreate;
  bool one_job_ = false;
  DeviceError open_error_;
  int fail_write_at_ = 0;
  DeviceError write_error_;
  DeviceError close_error_;
};

}  // namespace kestrel::platform
