/*
 * Turns device names and setting texts into open-able output devices. Settings start from
 * defaults, are overridden by variables and parsed into targets; make_device then looks a name up
 * in them and builds the device for its target, wrapped so that its errors carry the name. Parsing
 * never fails outright: a bad setting becomes a kInvalid target whose reason surfaces only when
 * that device is asked for. The null sink and the in-memory test device are implemented here,
 * while queue, character and plain file devices come from the factories for the host.
 */
#include "platform/devices.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "core/cp437.h"
#include "platform/devices_posix.h"

namespace kestrel::platform {
namespace {

// Read in both directions, by device_name_from and device_name_text, so a new device name needs
// its row here as well as a case in DeviceSettings::target.
constexpr std::array<std::pair<DeviceName, std::string_view>, 9> kNames{{
    {DeviceName::kCon, "CON"},
    {DeviceName::kPrn, "PRN"},
    {DeviceName::kLpt1, "LPT1"},
    {DeviceName::kLpt2, "LPT2"},
    {DeviceName::kLpt3, "LPT3"},
    {DeviceName::kCom1, "COM1"},
    {DeviceName::kCom2, "COM2"},
    {DeviceName::kAux, "AUX"},
    {DeviceName::kNul, "NUL"},
}};

// ASCII only and independent of the locale, so names and keywords match alike on every host.
char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Narrows the view without copying; a text of blanks alone ends up empty.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

DeviceTarget invalid(std::string why) {
  return DeviceTarget{DeviceTarget::Kind::kInvalid, std::move(why), 0};
}

// "PATH" or "PATH,BAUD" after an optional "serial:" or "file:" prefix.
DeviceTarget path_target(std::string_view value, bool serial, bool baud_allowed) {
  std::string_view path = value;
  int baud = 9600;
  bool have_baud = false;
  if (baud_allowed) {
    // The last comma splits off the rate, so the path itself may hold earlier ones. With "file:"
    // no split is made, and "/dev/lp0,9600" is a path as a whole.
    const auto comma = value.rfind(',');
    if (comma != std::string_view::npos) {
      const std::string_view digits = value.substr(comma + 1);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), baud);
      // from_chars stops at the first character that is not a digit, so the end must be reached as
      // well: "9600x" parses 9600 but is refused. An empty rate, as in "/dev/ttyS0,", is refused
      // too.
      if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
          !valid_baud(baud)) {
        return invalid("not a baud rate: " + std::string(digits));
      }
      path = value.substr(0, comma);
      have_baud = true;
    }
  }
  if (path.empty() || path.front() != '/') {
    return invalid("not an absolute path: " + std::string(path));
  }
  // A rate alone makes the line serial: "/dev/ttyS1,1200" gives kSerial at 1200 even when the
  // default is a printer device, while "/dev/lp1" then gives kDeviceFile.
  const bool is_serial = serial || have_baud;
  return DeviceTarget{is_serial ? DeviceTarget::Kind::kSerial : DeviceTarget::Kind::kDeviceFile,
                      std::string(path), baud};
}

// Puts the device name in front of every error text, so that the user who chose LPT2
// reads which of the devices it is about.
class NamedDevice final : public Device {
 public:
  NamedDevice(std::string_view name, std::unique_ptr<Device> device)
      : prefix_(std::string(name) + ": "), device_(std::move(device)) {}
  DeviceError open(OpenMode mode) override { return named(device_->open(mode)); }
  DeviceError write(std::string_view bytes) override { return named(device_->write(bytes)); }
  DeviceError close() override { return named(device_->close()); }
  bool one_job_per_opening() const override { return device_->one_job_per_opening(); }
  std::string notice() const override { return device_->notice(); }

 private:
  // Only failures get the prefix. A text added to a success would make ok() false, since that
  // requires an empty text.
  DeviceError named(DeviceError e) const {
    if (!e.ok()) e.text.insert(0, prefix_);
    return e;
  }
  std::string prefix_;
  std::unique_ptr<Device> device_;
};

// Drops the bytes but still keeps to the open, write, close order, so a caller that writes before
// opening gets EBADF here too.
class NullDevice final : public Device {
 public:
  DeviceError open(OpenMode) override {
    if (open_) return {EBUSY, "the null device is already open"};
    open_ = true;
    return {};
  }
  DeviceError write(std::string_view) override {
    if (!open_) return {EBADF, "the null device is not open"};
    return {};
  }
  DeviceError close() override {
    open_ = false;
    return {};
  }

 private:
  bool open_ = false;
};

}  // namespace

std::optional<DeviceName> device_name_from(std::string_view text) {
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  for (const auto& [name, spelled] : kNames) {
    if (equal_ignoring_case(text, spelled)) return name;
  }
  return std::nullopt;
}

std::string_view device_name_text(DeviceName name) {
  for (const auto& [n, spelled] : kNames) {
    if (n == name) return spelled;
  }
  return {};
}

// Works without state between bytes: "A\r\n\f" becomes "A\n\f", wherever the report is cut into
// pieces.
std::string report_as_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    if (c == '\r') continue;
    if (c == '\n' || c == '\f') {
      out += c;
    } else {
      // char may be signed; the cast makes byte 0x82 the code 130 instead of a negative number.
      out += cp437_glyph_utf8(static_cast<std::uint8_t>(c));
    }
  }
  return out;
}

// speed_of in the POSIX devices maps a rate it does not list to 9600, so a rate added here needs a
// case there too.
bool valid_baud(int baud) {
  for (const int b : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400}) {
    if (b == baud) return true;
  }
  return false;
}

// The name becomes an argument of the submit program, hence no leading '-', which could be read as
// an option.
bool valid_queue_name(std::string_view name) {
  if (name.empty() || name.size() > 127 || name.front() == '-' || name.front() == '.') {
    return false;
  }
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

// The keyword forms are tried before the bare path, and what matches none of them, an empty text
// included, ends as kInvalid. The result owns its strings, so `value` need not outlive the call.
DeviceTarget parse_device_target(std::string_view value, bool serial_by_default) {
  value = trim(value);
  if (equal_ignoring_case(value, "null")) return DeviceTarget{DeviceTarget::Kind::kNull, {}, 0};
  if (starts_with_ignoring_case(value, "queue:")) {
    std::string_view queue = value.substr(6);
    bool text = false;
    // "queue:office,text" splits into the name "office" and the mode "text". Without a comma the
    // mode stays raw; an empty mode after a comma is refused.
    if (const auto comma = queue.find(','); comma != std::string_view::npos) {
      const std::string_view mode = trim(queue.substr(comma + 1));
      if (equal_ignoring_case(mode, "text")) {
        text = true;
      } else if (!equal_ignoring_case(mode, "raw")) {
        return invalid("not a print queue mode (raw or text): " + std::string(mode));
      }
      queue = trim(queue.substr(0, comma));
    }
    // An empty name skips the check because it stands for the default queue, so "queue:,text" is
    // that queue in text mode.
    if (!queue.empty() && !valid_queue_name(queue)) {
      return invalid("not a plain print queue name: " + std::string(queue));
    }
    return DeviceTarget{DeviceTarget::Kind::kQueue, std::string(queue), 0, text};
  }
  if (starts_with_ignoring_case(value, "file:")) return path_target(value.substr(5), false, false);
  if (starts_with_ignoring_case(value, "serial:")) return path_target(value.substr(7), true, true);
  if (!value.empty() && value.front() == '/') return path_target(value, serial_by_default, true);
  return invalid("not a device setting: " + std::string(value));
}

// The pointer leads into this object and is valid only as long as it lives. Callers must deal with
// CON and NUL first or check for null.
const DeviceTarget* DeviceSettings::target(DeviceName name) const {
  switch (name) {
    case DeviceName::kPrn:
      return &prn;
    case DeviceName::kLpt1:
      return &lpt1;
    case DeviceName::kLpt2:
      return &lpt2;
    case DeviceName::kLpt3:
      return &lpt3;
    case DeviceName::kCom1:
      return &com1;
    case DeviceName::kCom2:
      return &com2;
    case DeviceName::kAux:
      return &aux;
    case DeviceName::kCon:
    case DeviceName::kNul:
      return nullptr;
  }
  return nullptr;
}

DeviceSettings default_device_settings() {
  using Kind = DeviceTarget::Kind;
  DeviceSettings s;
  s.lpt1 = DeviceTarget{Kind::kQueue, "", 0};
  s.prn = s.lpt1;
  s.lpt2 = DeviceTarget{Kind::kDeviceFile, "/dev/lp1", 0};
  s.lpt3 = DeviceTarget{Kind::kDeviceFile, "/dev/lp2", 0};
  s.com1 = DeviceTarget{Kind::kSerial, "/dev/ttyS0", 9600};
  s.aux = s.com1;
  s.com2 = DeviceTarget{Kind::kSerial, "/dev/ttyS1", 9600};
  return s;
}

// Reads LPT1 and COM1 before PRN and AUX, because the latter two copy the final values of the
// former.
DeviceSettings device_settings_from(const std::function<const char*(const char*)>& lookup) {
  DeviceSettings s = default_device_settings();
  const auto read = [&](const char* variable, bool serial, DeviceTarget* target) {
    const char* value = lookup(variable);
    if (value == nullptr || *value == '\0') return false;
    *target = parse_device_target(value, serial);
    // The variable's name goes into the reason, so the later error from make_device tells the user
    // which setting to correct. The result is still true: a bad setting counts as set and is not
    // replaced by a fallback.
    if (target->kind == DeviceTarget::Kind::kInvalid) {
      target->where = std::string(variable) + ": " + target->where;
    }
    return true;
  };
  read("KESTREL_LPT1", false, &s.lpt1);
  read("KESTREL_LPT2", false, &s.lpt2);
  read("KESTREL_LPT3", false, &s.lpt3);
  read("KESTREL_COM1", true, &s.com1);
  read("KESTREL_COM2", true, &s.com2);
  // Copies LPT1 as it now stands, so a bad KESTREL_LPT1 makes PRN invalid as well, with the reason
  // naming KESTREL_LPT1.
  if (!read("KESTREL_PRN", false, &s.prn)) s.prn = s.lpt1;
  if (!read("KESTREL_AUX", true, &s.aux)) s.aux = s.com1;
  return s;
}

DeviceSettings device_settings_from_environment() {
  return device_settings_from([](const char* variable) { return std::getenv(variable); });
}

// Only builds the object; the host's device is first touched by its open().
std::unique_ptr<Device> make_device(const DeviceTarget& target, const std::string& lp_program,
                                    DeviceError* error) {
  *error = {};
  switch (target.kind) {
    case DeviceTarget::Kind::kNull:
      return std::make_unique<NullDevice>();
    case DeviceTarget::Kind::kQueue:
      return make_queue_device(target.where, lp_program, target.text);
    case DeviceTarget::Kind::kDeviceFile:
      return make_char_device(target.where, std::nullopt);
    case DeviceTarget::Kind::kSerial: {
      // A target can be filled in without the parser, so the rate is checked again before it
      // reaches the line.
      if (!valid_baud(target.baud)) {
        *error = {EINVAL, "not a baud rate: " + std::to_string(target.baud)};
        return nullptr;
      }
      return make_char_device(target.where, target.baud);
    }
    case DeviceTarget::Kind::kInvalid:
      break;
  }
  *error = {EINVAL, "the device's setting is invalid: " + target.where};
  return nullptr;
}

std::unique_ptr<Device> make_device(std::string_view name, const DeviceSettings& settings,
                                    const std::string& console_file, DeviceError* error) {
  *error = {};
  const std::optional<DeviceName> device = device_name_from(name);
  // The name comes from a data file and may be long; the message quotes at most 30 characters of
  // it.
  if (!device) {
    *error = {EINVAL, "not an output device: \"" + std::string(name.substr(0, 30)) + "\""};
    return nullptr;
  }
  // NUL and CON must be answered before the lookup below, which dereferences target() and would
  // get null for them.
  if (*device == DeviceName::kNul) return std::make_unique<NullDevice>();
  if (*device == DeviceName::kCon) {
    if (console_file.empty()) {
      *error = {EINVAL, "CON: no report text file"};
      return nullptr;
    }
    return make_plain_file_device(console_file);
  }
  std::unique_ptr<Device> d = make_device(*settings.target(*device), settings.lp_program, error);
  if (!d) {
    // No NamedDevice exists yet to add the name, so it is put in front here.
    error->text.insert(0, std::string(device_name_text(*device)) + ": ");
    return nullptr;
  }
  return std::make_unique<NamedDevice>(device_name_text(*device), std::move(d));
}

// A set open error comes first and leaves the state and the counters alone; it recurs at each
// opening until replaced.
DeviceError FakeDevice::open(OpenMode mode) {
  if (!open_error_.ok()) return open_error_;
  if (open_) return {EBUSY, "fake device: already open"};
  open_ = true;
  ++opens_;
  last_mode_ = mode;
  return {};
}

DeviceError FakeDevice::write(std::string_view bytes) {
  if (!open_) return {EBADF, "fake device: not open"};
  // Failed writes count too, so the Nth write fails once and the next goes through. The count
  // starts at 1, so the initial fail_write_at_ of 0 never matches.
  ++writes_;
  if (writes_ == fail_write_at_) return write_error_;
  bytes_.append(bytes);
  return {};
}

DeviceError FakeDevice::close() {
  if (!open_) return {};
  // The device counts as closed even when the set error is returned, so a second close() succeeds
  // and is not counted.
  open_ = false;
  ++closes_;
  return close_error_;
}

}  // namespace kestrel::platform
