#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness/fund_registry_run.h"
#include "platform/devices.h"
#include "reports/engine.h"

// What the report tests share: a device that hands a report's bytes to a fake the test
// keeps, a fake printer made of it, and the helpers that write the bytes a report should
// print from its layout. Those helpers are written from the band framing, apart from the
// program's own band writer, so that the one checks the other.
namespace kestrel::testing {

// Whether the station's private report text file (the console's report) is there.
inline bool report_text_file_exists(const Station& st) {
  return std::filesystem::exists(reports::report_text_file(st));
}

// A device that hands everything to a fake the test keeps, so that the bytes of every
// opening of a report end up in one place, and that lets the test act on what the report
// writes while it writes it.
class Forward final : public platform::Device {
 public:
  explicit Forward(platform::FakeDevice& to,
                   const std::function<void(std::string_view)>* on_write = nullptr)
      : to_(to), on_write_(on_write) {}
  platform::DeviceError open(platform::OpenMode mode) override { return to_.open(mode); }
  platform::DeviceError write(std::string_view bytes) override {
    platform::DeviceError e = to_.write(bytes);
    if (on_write_ && *on_write_) (*on_write_)(bytes);
    return e;
  }
  platform::DeviceError close() override { return to_.close(); }
  bool one_job_per_opening() const override { return to_.one_job_per_opening(); }

 private:
  platform::FakeDevice& to_;
  const std::function<void(std::string_view)>* on_write_;
};

// The reports' devices as a fake printer: every opening, whatever its name, goes to
// `device` and is noted in `opened`; `on_write` sees each write, one band a write unless
// the test sets the devices' write size.
struct FakePrinter {
  FakePrinter() {
    devices.write_size = 0;
    devices.open = [this](std::string_view name, platform::DeviceError*) {
      opened.emplace_back(name);
      return std::make_unique<Forward>(device, &on_write);
    };
  }
  FakePrinter(const FakePrinter&) = delete;  // the devices point at this one
  FakePrinter& operator=(const FakePrinter&) = delete;

  platform::FakeDevice device;
  std::function<void(std::string_view)> on_write;
  std::vector<std::string> opened;
  reports::Devices devices;
  reports::Delivery delivery;
};

namespace layout {

// A line of `width` blanks with each text from its column (counted from 1).
struct At {
  int col;
  std::string text;
};
inline std::string line(int width, std::initializer_list<At> texts) {
  std::string l(static_cast<std::size_t>(width), ' ');
  for (const At& t : texts)
    l.replace(static_cast<std::size_t>(t.col - 1), t.text.size(), t.text);
  EXPECT_EQ(l.size(), static_cast<std::size_t>(width)) << l;
  return l;
}
// The bytes of a band of these lines: the first bare, later non-empty ones after a CR, an
// empty one a lone LF, the last ending CR LF, then a CR (a page footer: CR FF CR).
inline std::string band(const std::vector<std::string>& lines, bool page_footer = false) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && !lines[i].empty()) out += '\r';
    out += lines[i];
    out += i + 1 == lines.size() ? "\r\n" : "\n";
  }
  return out + (page_footer ? "\r\f\r" : "\r");
}
// What the page footer routine writes before the footer: a CR and the fill lines.
inline std::string fill(int lines) {
  return "\r" + std::string(static_cast<std::size_t>(lines), '\n');
}
inline std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}
inline std::string stars(std::size_t n) {
  return std::string(n, '*');
}
// The rule under the column titles of the totals and registry reports.
inline std::string rule() {
  return " " + std::string(78, '-');
}

}  // namespace layout
}  // namespace kestrel::testing
