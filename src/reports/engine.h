#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/decimal.h"
#include "core/picture.h"
#include "platform/devices.h"
#include "program/station.h"

// The report engine: reports are definitions made of bands (page header, detail, totals,
// page footer), written band by band to the output device named by DEVICE_NAME with
// automatic page breaks; the report frame that every report procedure runs; the device a
// name opens, and what the user is told when a report could not be delivered.
namespace kestrel::reports {

// A field placed in a band: `width` characters from column `col` (counted from 1) of
// line `line` (counted from 1), filled at every print of the band with the text its
// source gives, cut or blank-padded to the width.
struct BandField {
  int line = 1;
  int col = 1;
  int width = 0;
  std::function<std::string()> text;
};

// A copied field: a text source cut or blank-padded to the width.
[[nodiscard]] BandField copied(int line, int col, int width, std::function<std::string()> source);
// A formatted field: a value of the procedure (a record field, a band variable, a
// counter) rendered through its picture each time the band is printed.
template <int T, int D>
[[nodiscard]] BandField formatted(int line, int col, const Picture& picture,
                                  const Decimal<T, D>& value) {
  return {line, col, static_cast<int>(picture.width()),
          [&picture, &value] { return picture.format(value); }};
}
[[nodiscard]] BandField formatted(int line, int col, const Picture& picture, const int& value);
[[nodiscard]] BandField formatted_date(int line, int col, const Picture& picture,
                                       const DayNumber& day);

// A band: its lines as printed (constant text, trailing blanks included) and its fields.
// Its line count is the number of its lines; the engine adds the framing bytes.
struct Band {
  std::vector<std::string> lines;
  std::vector<BandField> fields;
  [[nodiscard]] int line_count() const { return static_cast<int>(lines.size()); }
};

// The bytes of a band as written: the lines with their fields filled, the first line
// without a leading control byte, every later non-empty line after a CR, an empty line a
// lone LF, the last line ending CR LF, then one CR; a page footer ends CR LF CR FF CR.
[[nodiscard]] std::string band_bytes(const Band& band, bool page_footer);

// A report definition: the number of body lines per page and the bands printed at the top
// and the bottom of every page. The device-reset report has neither band nor counters.
struct ReportDef {
  int page_length = 59;
  std::optional<Band> header;
  std::optional<Band> footer;
  bool counters = true;  // REPORT_LINE and REPORT_PAGE follow the report
};
// The device-reset report and its band: no lines, a single CR.
[[nodiscard]] const ReportDef& reset_report();
[[nodiscard]] const Band& reset_band();

// The devices a station's reports reach.
struct Devices {
  using Opened = std::unique_ptr<platform::Device>;
  // The device of a name (DEVICE_NAME without its "+" and blanks); nothing, and the
  // reason, for a name that opens nothing.
  std::function<Opened(std::string_view name, platform::DeviceError* error)> open;
  // Where a report goes when its device cannot be opened: the host's standard printer.
  // Empty: such a report goes nowhere.
  std::function<Opened(platform::DeviceError* error)> standard_printer;
  // The bytes a report gathers before it writes them to its device, in their order; 0:
  // each band is written as it is printed. Small enough that one write to a serial line
  // at 9600 baud takes a few seconds (Ctrl-Esc is looked at between writes), large enough
  // that a report of a million lines makes a few thousand writes rather than one a band.
  std::size_t write_size = 4096;
};

// The station's console report text file: in the data directory, under a name no other
// station uses (KSTEMP-<host>-<process>-<station>.TMP), so that no other station truncates
// it while this one writes or views it.
[[nodiscard]] std::string report_text_file(const Station& st);

// Removes the report text files that this computer's reports on the console left in the
// data directory when cancelled: this station's, and those of programs that have ended.
// Those of other running programs, and other computers', stay. Returns how many went.
int remove_left_report_files(const Station& st);

// The host's devices: the nine device names through the settings of the environment
// (CON: the station's report text file), and the default print queue as the standard
// printer.
[[nodiscard]] Devices host_devices(const Station& st);

// What went wrong with one report's delivery: the first failure to open, write or hand
// over the report, kept until the report has ended.
struct Delivery {
  bool failed = false;
  std::string device;  // the name of the device as the user chose it
  platform::DeviceError error;
  bool to_standard_printer = false;  // the report went to the standard printer instead
  // The standard printer failed too (a write, or the queue refused the job at the end).
  bool printer_failed = false;
  platform::DeviceError printer_error;
  // What the device said of a report it took without failing (a stopped print queue holds
  // it): shown once the report has ended. Empty when nothing.
  std::string notice;
  void fail(std::string_view name, const platform::DeviceError& e);
  void printer_fail(const platform::DeviceError& e);
};

// One report being printed: the output channel (the device, a body-line counter) of a
// report definition. REPORT_LINE and REPORT_PAGE of the station follow it. Failures of the
// device are recorded in the delivery and printing goes on.
class Report {
 public:
  Report(Station& st, const ReportDef& def, const Devices& devices, Delivery& delivery);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Opens the device named by DEVICE_NAME ("+" first: appends to what the device holds)
  // and prints the first page header; nothing when the report is open.
  void open();
  // A body band, after a page break when it does not fit on the current page; opens the
  // report first when it is not open.
  void print(const Band& band);
  // The last page footer (the page filled to its length), then the device is closed.
  void close();
  [[nodiscard]] bool is_open() const { return open_; }
  // The open device, when it takes each opening as a job of its own (a print queue), so
  // that the report that continues this one writes into the same job; the report is then
  // closed without a word to its device. Nothing otherwise.
  [[nodiscard]] Devices::Opened pass_on_job();
  // Prints into `job`, a device another report left open, instead of opening one.
  void continue_job(Devices::Opened job, std::string name, bool on_printer);
  // Whether the report went to the standard printer because its device failed.
  [[nodiscard]] bool on_printer() const { return on_printer_; }

 private:
  // The device named by DEVICE_NAME opened ("+" first: for appending); when it cannot
  // be, the failure recorded and the standard printer opened instead, where there is one.
  void open_device();
  void page_header();
  void page_footer();
  // The bands' bytes are gathered and go to the device in writes of a few kilobytes, in
  // their order; the rest at the close (or when the job is handed on, or the report is
  // abandoned).
  void write(std::string_view bytes);
  void write_band(const Band& band, bool page_footer);  // band_bytes' bytes, built in place
  void flush();
  void device_failed(const platform::DeviceError& e);

  Station& st_;
  const ReportDef& def_;
  const Devices& devices_;
  Delivery& delivery_;
  std::string name_;  // the device's name as opened
  Devices::Opened device_;
  bool on_printer_ = false;  // device_ is the standard printer, the device having failed
  bool open_ = false;
  int body_ = 0;         // body lines printed on the current page
  std::string pending_;  // bytes not yet written to the device
};

// What a report procedure gives the frame: its report definition, its bands and its
// record loop. Each step may be empty.
struct ReportSteps {
  const ReportDef* report = nullptr;
  std::function<void()> prepare;        // the title and band variables; the totals zeroed
  std::function<void()> remember;       // notes the current record, clears the buffer
  std::function<bool()> first;          // reads the first record listed: false when none
  std::function<void(Report&)> detail;  // prints the detail band of the current record
  std::function<void()> add;            // adds the current record into the running sums
  std::function<bool()> next;           // reads the next record listed: false when none
  std::function<void(Report&)> totals;  // works out the final sums, prints the totals band
  std::function<void()> restore;        // reads back the record noted by `remember`
};

enum class Outcome { kCompleted, kCancelled };

// The report frame up to the viewer: the reset report, the report proper with its record
// loop and the cancel check (Ctrl-Esc) after every detail band and after the totals band,
// DEVICE_NAME's "+" while the report proper is written, the noted record read back.
Outcome print_report(Station& st, const ReportSteps& steps, const Devices& devices,
                     Delivery& delivery);

// The whole frame of a report procedure: the "Printing...." notice for a device other than
// the console, the report, the message of a report that could not be delivered, the viewer
// for a console report that was not cancelled, and the restart of the main menu.
[[noreturn]] void run_report(Station& st, const ReportSteps& steps, const Devices& devices);
[[noreturn]] void run_report(Station& st, const ReportSteps& steps);

// Whether DEVICE_NAME names the console.
[[nodiscard]] bool is_console(std::string_view device_name);

// Tells the user that a report could not be delivered, and waits for a key.
void show_delivery_failure(Station& st, const Delivery& delivery);
// The box that tells what the device said of a report it holds (the delivery's notice),
// until a key is pressed.
void show_delivery_notice(Station& st, const Delivery& delivery);

// The screen viewer of a console report's text file at `path`: page by page, the file
// removed at the end. READ_EM views the station's report text file.
void view_report_file(Station& st, const std::string& path);

// The rule under a report's column titles: a blank and 78 dashes.
inline std::string rule() {
  return " " + std::string(78, '-');
}

// A line of `width` blanks with each text from its column (counted from 1), for the
// bands' layout lines.
struct At {
  std::size_t col;
  std::string_view text;
};
inline std::string placed(std::size_t width, std::initializer_list<At> texts) {
  std::string line(width, ' ');
  for (const At& t : texts)
    line.replace(t.col - 1, t.text.size(), t.text);
  return line;
}

// The page footer of the fund totals and registry reports: an empty line, then "PAGE" and
// the page number (REPORT_PAGE).
[[nodiscard]] Band page_number_footer(Station& st);

}  // namespace kestrel::reports
