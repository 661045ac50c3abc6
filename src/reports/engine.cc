#include "reports/engine.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/formats.h"
#include "core/text.h"
#include "platform/keys.h"
#include "reports/reports.h"
#include "screen/screen_service.h"

namespace kestrel::reports {

using platform::Device;
using platform::DeviceError;
using platform::OpenMode;

// ---- bands -------------------------------------------------------------------------------

BandField copied(int line, int col, int width, std::function<std::string()> source) {
  return {line, col, width, std::move(source)};
}

BandField formatted(int line, int col, const Picture& picture, const int& value) {
  return {line, col, static_cast<int>(picture.width()),
          [&picture, &value] { return picture.format_units(value, 0); }};
}

BandField formatted_date(int line, int col, const Picture& picture, const DayNumber& day) {
  return {line, col, static_cast<int>(picture.width()),
          [&picture, &day] { return picture.format_date(day); }};
}

namespace {

// The bytes of `band` as band_bytes gives them, added to `out`: each line is built in
// place, so that a band costs no copy of its lines.
void append_band(std::string& out, const Band& band, bool page_footer) {
  for (std::size_t i = 0; i < band.lines.size(); ++i) {
    const std::size_t cr = out.size();
    if (i > 0) out += '\r';  // taken back below if the line stays empty
    const std::size_t start = out.size();
    out += band.lines[i];
    for (const BandField& f : band.fields) {
      if (f.line < 1 || f.line > band.line_count() || f.col < 1 || f.width <= 0) continue;
      if (static_cast<std::size_t>(f.line - 1) != i) continue;
      const std::size_t at = start + static_cast<std::size_t>(f.col - 1);
      const auto width = static_cast<std::size_t>(f.width);
      if (out.size() < at + width) out.resize(at + width, ' ');
      const std::string text = f.text ? f.text() : std::string();
      const std::size_t n = std::min(text.size(), width);
      out.replace(at, n, text, 0, n);
      out.replace(at + n, width - n, width - n, ' ');
    }
    if (i > 0 && out.size() == start) out.erase(cr);
    out += i + 1 == band.lines.size() ? "\r\n" : "\n";
  }
  out += page_footer ? "\r\f\r" : "\r";
}

}  // namespace

std::string band_bytes(const Band& band, bool page_footer) {
  std::string out;
  append_band(out, band, page_footer);
  return out;
}

const ReportDef& reset_report() {
  static const ReportDef def{59, std::nullopt, std::nullopt, false};
  return def;
}

const Band& reset_band() {
  static const Band band;
  return band;
}

// ---- devices -----------------------------------------------------------------------------

namespace {

// "KSTEMP-<host>-": the start of the names of this computer's report text files.
std::string report_file_prefix() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string name;
  for (const char* c = host; *c != '\0' && name.size() < 24; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-';
    name += plain ? *c : '_';
  }
  return "KSTEMP-" + (name.empty() ? std::string("host") : name) + "-";
}

}  // namespace

std::string report_text_file(const Station& st) {
  // The data directory is shared by the stations of a network: the host's name and the
  // process tell the computers and their programs apart, the station's place in memory
  // the stations of one process.
  char tail[64];
  std::snprintf(tail, sizeof tail, "%ld-%llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&st)));
  return st.files.path(report_file_prefix() + tail + ".TMP");
}

int remove_left_report_files(const Station& st) {
  namespace fs = std::filesystem;
  const std::string prefix = report_file_prefix();
  const std::string own = fs::path(report_text_file(st)).filename().string();
  int removed = 0;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(st.files.path("."), ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".TMP") != 0) {
      continue;
    }
    // <process>-<station>.TMP after the prefix: the process's number decides.
    const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) {
      continue;
    }
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    const bool ended = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (!ended && name != own) continue;
    std::error_code gone;
    if (e.is_regular_file(gone) && fs::remove(e.path(), gone)) ++removed;
  }
  return removed;
}

Devices host_devices(const Station& st) {
  auto settings =
      std::make_shared<platform::DeviceSettings>(platform::device_settings_from_environment());
  Devices d;
  d.open = [settings, console = report_text_file(st)](std::string_view name, DeviceError* e) {
    return platform::make_device(name, *settings, console, e);
  };
  d.standard_printer = [settings](DeviceError* e) {
    return platform::make_device(
        platform::DeviceTarget{platform::DeviceTarget::Kind::kQueue, "", 0}, settings->lp_program,
        e);
  };
  return d;
}

void Delivery::printer_fail(const DeviceError& e) {
  if (printer_failed) return;
  printer_failed = true;
  printer_error = e;
  if (printer_error.text.empty()) printer_error.text = "error " + std::to_string(e.os_error);
}

void Delivery::fail(std::string_view name, const DeviceError& e) {
  if (failed) return;
  failed = true;
  device = std::string(name);
  error = e;
  if (error.text.empty()) error.text = "error " + std::to_string(error.os_error);
}

// ---- the report --------------------------------------------------------------------------

Report::Report(Station& st, const ReportDef& def, const Devices& devices, Delivery& delivery)
    : st_(st), def_(def), devices_(devices), delivery_(delivery) {}

// An open device is closed with it, after the bytes gathered (a report abandoned by a
// failure elsewhere keeps what it printed, as one written band by band would).
Report::~Report() {
  flush();
}

Devices::Opened Report::pass_on_job() {
  if (!open_ || !device_ || !device_->one_job_per_opening()) return nullptr;
  flush();
  open_ = false;
  return std::move(device_);
}

void Report::continue_job(Devices::Opened job, std::string name, bool on_printer) {
  device_ = std::move(job);
  name_ = std::move(name);
  on_printer_ = on_printer;
}

void Report::open() {
  if (open_) return;
  body_ = 0;
  // A job handed on by the report before is open already.
  if (!device_) open_device();
  open_ = true;
  if (def_.counters) {
    st_.report_line = 1;
    st_.report_page = 0;
  }
  page_header();
}

void Report::open_device() {
  std::string name(trim_right(st_.device_name));
  OpenMode mode = OpenMode::kCreate;
  if (!name.empty() && name.front() == '+') {
    name.front() = ' ';
    name = std::string(trim_left(name));
    mode = OpenMode::kAppend;
  }
  name_ = name;
  on_printer_ = false;
  DeviceError e;
  device_ = name.empty() || !devices_.open ? nullptr : devices_.open(name, &e);
  if (!device_ && e.ok()) e = {EINVAL, "no output device: choose one in Configure"};
  if (device_) {
    e = device_->open(mode);
    // A file that cannot be appended to is created instead.
    if (!e.ok() && mode == OpenMode::kAppend) e = device_->open(OpenMode::kCreate);
    if (!e.ok()) device_.reset();
  }
  if (device_) return;
  delivery_.fail(name, e);
  // The report goes to the standard printer instead, when the host has one.
  DeviceError ignored;
  Devices::Opened printer =
      devices_.standard_printer ? devices_.standard_printer(&ignored) : nullptr;
  if (printer && printer->open(OpenMode::kCreate).ok()) {
    device_ = std::move(printer);
    delivery_.to_standard_printer = true;
    on_printer_ = true;
  }
}

void Report::print(const Band& band) {
  if (!open_) open();
  const int lines = band.line_count();
  if (body_ + lines > def_.page_length) {
    page_footer();
    page_header();
  }
  write_band(band, false);
  if (def_.counters) st_.report_line += lines;
  body_ += lines;
}

void Report::close() {
  if (!open_) return;
  page_footer();
  flush();
  if (device_) {
    const DeviceError e = device_->close();
    if (!e.ok()) {
      device_failed(e);
    } else if (std::string notice = device_->notice(); !notice.empty()) {
      delivery_.notice = std::move(notice);
    }
    device_.reset();
  }
  open_ = false;
}

void Report::page_header() {
  if (!def_.header) return;
  if (def_.counters) {
    st_.report_page += 1;
    st_.report_line = 1;
  }
  write_band(*def_.header, false);
  if (def_.counters) st_.report_line = def_.header->line_count() + 1;
  body_ = 0;
}

void Report::page_footer() {
  if (!def_.footer) return;
  const int fill = std::max(def_.page_length - body_, 0);
  write("\r" + std::string(static_cast<std::size_t>(fill), '\n'));
  if (def_.counters) st_.report_line += fill;
  write_band(*def_.footer, true);
  if (def_.counters) st_.report_line += def_.footer->line_count();
  body_ += def_.footer->line_count() + fill;
}

void Report::device_failed(const DeviceError& e) {
  // The standard printer's failure is told apart: the user must not read that the report
  // went there.
  if (on_printer_) {
    delivery_.printer_fail(e);
  } else {
    delivery_.fail(name_, e);
  }
}

void Report::write(std::string_view bytes) {
  if (!device_) return;  // nothing could be opened: the loss is already recorded
  pending_ += bytes;
  if (pending_.size() >= devices_.write_size) flush();
}

void Report::write_band(const Band& band, bool page_footer) {
  if (!device_) return;
  append_band(pending_, band, page_footer);
  if (pending_.size() >= devices_.write_size) flush();
}

void Report::flush() {
  if (!device_ || pending_.empty()) return;
  const DeviceError e = device_->write(pending_);
  pending_.clear();
  if (!e.ok()) device_failed(e);
}

// ---- the frame ---------------------------------------------------------------------------

namespace {

using namespace screen;

// Ctrl-Esc during printing.
struct Cancelled {};

// Reads every key waiting without ever waiting for one; Ctrl-Esc cancels the report, any
// other key is dropped. Ctrl-Break shows the stop box as it does everywhere.
void cancel_check(Station& st) {
  ScreenService& s = st.screen;
  while (const std::optional<keys::Key> k = s.key_waiting()) {
    if (*k == keys::kCtrlBreak) {
      s.check_break();
      continue;
    }
    // The key is there: reading it returns at once. F1 is just a key here, not the help
    // window, which would wait.
    const std::string topic = s.help().topic();
    s.help().set_topic("");
    const keys::Key key = s.wait_key();
    s.help().set_topic(topic);
    if (key == keys::kCtrlEsc) throw Cancelled{};
  }
}

const ScreenDef& printing_notice() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 24, d.cols = 80, d.position = std::make_pair(1, 1);
    d.colour = attr(kBlack, kCyan);
    d.items = {
        panel(11, 30, 3, 21, attr(kWhite, kMagenta)),
        frame(11, 30, 3, 21, Line::kSingle, Line::kDouble),
        panel(12, 35, 1, 12, attr(kWhite, kMagenta, true)),
        text(12, 35, "Printing...."),
        panel(14, 32, 1, 19, attr(kWhite, kBlack)),
        panel(12, 51, 3, 2, attr(kWhite, kBlack)),
    };
    return d;
  }();
  return def;
}

// A framed box of `rows` x `cols` at (row, col) of the screen.
ScreenDef framed_box(int rows, int cols, int row, int col, std::uint8_t colour) {
  ScreenDef d;
  d.rows = rows, d.cols = cols, d.position = std::make_pair(row, col);
  d.colour = colour;
  d.items = {frame(1, 1, rows, cols)};
  return d;
}

const ScreenDef& failure_box() {
  static const ScreenDef def = framed_box(9, 60, 9, 11, attr(kWhite, kRed));
  return def;
}

const ScreenDef& notice_box() {
  static const ScreenDef def = framed_box(7, 76, 10, 3, attr(kBlack, kLightGrey));
  return def;
}

// A name or message from outside shown as plain characters.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return out;
}

// Lines of at most `width` characters, broken at blanks where the text has them.
std::vector<std::string> wrap(std::string_view text, std::size_t width, std::size_t rows) {
  std::vector<std::string> out;
  text = trim(text);
  while (!text.empty() && out.size() < rows) {
    std::size_t cut = text.size() <= width ? text.size() : text.rfind(' ', width);
    if (cut == std::string_view::npos || cut == 0) cut = std::min(width, text.size());
    out.emplace_back(trim_right(text.substr(0, cut)));
    text = trim_left(text.substr(cut));
  }
  return out;
}

}  // namespace

bool is_console(std::string_view device_name) {
  return platform::device_name_from(device_name) == platform::DeviceName::kCon;
}

namespace {

// Shows a framed box (`def`, its top left corner at `top`, `left`) in its colours with
// its title on the top line, each text on the row of the box given, "Press any key to
// continue" on its last inner row, and waits for a key.
void show_box(Station& st, const ScreenDef& def, int top, int left, int fg, int bg,
              std::string_view title, const std::vector<std::pair<int, std::string>>& texts) {
  ScreenService& s = st.screen;
  Screen box(s, def);
  const int inner = def.cols - 4;
  s.set_colour(fg, bg);
  s.show_text(top, left + (def.cols - static_cast<int>(title.size())) / 2, std::string(title));
  for (const auto& [row, text] : texts)
    s.show_text(top + row, left + 2, text);
  s.show_text(top + def.rows - 2, left + 2,
              centre("Press any key to continue", static_cast<std::size_t>(inner)));
  s.reset_colour();
  s.hide_cursor();
  (void)s.wait_key();
}

}  // namespace

void show_delivery_failure(Station& st, const Delivery& delivery) {
  constexpr int kInner = 56;
  std::vector<std::pair<int, std::string>> texts;
  const std::string device = printable(delivery.device.empty() ? "(none)" : delivery.device);
  texts.emplace_back(1, centre("The report could not be sent to " + device + ":", kInner));
  const bool printer_failed = delivery.to_standard_printer && delivery.printer_failed;
  int row = 2;
  for (const std::string& line :
       wrap(printable(delivery.error.text), kInner, printer_failed ? 2 : 3)) {
    texts.emplace_back(row++, clip_pad(line, kInner));
  }
  if (printer_failed) {
    texts.emplace_back(4, centre("Nor could it go to the default print queue:", kInner));
    row = 5;
    for (const std::string& line : wrap(printable(delivery.printer_error.text), kInner, 2)) {
      texts.emplace_back(row++, clip_pad(line, kInner));
    }
  } else if (delivery.to_standard_printer) {
    texts.emplace_back(6, centre("It went to the default print queue instead.", kInner));
  }
  show_box(st, failure_box(), 9, 11, kWhite, kRed, " Report Not Delivered ", texts);
}

void show_delivery_notice(Station& st, const Delivery& delivery) {
  constexpr int kInner = 72;
  std::vector<std::pair<int, std::string>> texts;
  int row = 2;
  for (const std::string& line : wrap(printable(delivery.notice), kInner, 2)) {
    texts.emplace_back(row++, centre(line, kInner));
  }
  show_box(st, notice_box(), 10, 3, kBlack, kLightGrey, " Report Waiting ", texts);
}

namespace {

// The print queue's job that the reset report leaves open for the report proper.
struct HandedOn {
  Devices::Opened job;
  bool on_printer = false;  // the job is the standard printer's
};

// The reset report creates (or truncates) the device's file and writes one CR. On a print
// queue, where the report proper could not append to the reset's job, the CR starts the
// report's own job instead: the printer gets the same bytes as a file, in one job, and no
// job of a lone CR that it might print as a blank page.
HandedOn print_reset(Station& st, const Devices& reach, Delivery& delivery) {
  Report reset(st, reset_report(), reach, delivery);
  reset.print(reset_band());
  HandedOn handed;
  handed.on_printer = reset.on_printer();
  handed.job = reset.pass_on_job();
  reset.close();
  return handed;
}

// The report proper's bands from the first record listed (when `more`): the record loop
// with the cancel check (Ctrl-Esc) after every detail band and after the totals band.
Outcome print_bands(Station& st, const ReportSteps& steps, Report& report, bool more) {
  try {
    report.open();
    while (more) {
      if (steps.detail) steps.detail(report);
      cancel_check(st);
      if (steps.add) steps.add();
      more = steps.next ? steps.next() : false;
    }
    if (steps.totals) steps.totals(report);
    cancel_check(st);
  } catch (const Cancelled&) {
    return Outcome::kCancelled;
  }
  return Outcome::kCompleted;
}

}  // namespace

Outcome print_report(Station& st, const ReportSteps& steps, const Devices& devices,
                     Delivery& delivery) {
  // Only the device names of the device list open anything; any other DEVICE_NAME (a
  // path, a name with a "+" of its own) opens nothing and the user is told.
  const std::string chosen(trim_right(st.device_name));
  Devices none;
  none.open = [&chosen](std::string_view, DeviceError* e) -> Devices::Opened {
    *e = {EINVAL, "not an output device: \"" + chosen.substr(0, 30) + "\""};
    return nullptr;
  };
  const Devices& reach = platform::device_name_from(chosen) ? devices : none;

  if (steps.prepare) steps.prepare();
  if (steps.remember) steps.remember();
  HandedOn handed = print_reset(st, reach, delivery);
  const bool more = steps.first ? steps.first() : false;
  bool prefixed = false;
  if (st.device_name.empty() || st.device_name.front() != '+') {
    st.device_name.insert(0, 1, '+');  // the report proper appends to what the reset wrote
    prefixed = true;
  }
  Report report(st, *steps.report, reach, delivery);
  if (handed.job)
    report.continue_job(std::move(handed.job), std::string(trim_left(chosen)), handed.on_printer);
  const Outcome outcome = print_bands(st, steps, report, more);
  if (prefixed) st.device_name.erase(0, 1);
  report.close();  // a cancelled report's page gets its footer too
  if (steps.restore) steps.restore();
  return outcome;
}

void run_report(Station& st, const ReportSteps& steps, const Devices& devices) {
  const bool console = is_console(st.device_name);
  // The files that reports cancelled earlier on this computer left, by this station or by
  // programs that have ended since, are kept until the next report on the console.
  if (console) remove_left_report_files(st);
  std::optional<Screen> notice;  // shown until the main menu restarts
  if (!console) {
    notice.emplace(st.screen, printing_notice());
    st.screen.hide_cursor();
    st.screen.refresh();
  }
  Delivery delivery;
  const Outcome outcome = print_report(st, steps, devices, delivery);
  if (delivery.failed) {
    show_delivery_failure(st, delivery);
  } else if (!delivery.notice.empty()) {
    show_delivery_notice(st, delivery);
  }
  if (console && outcome == Outcome::kCompleted) READ_EM(st);
  restart(st.procedures.main_menu);
}

void run_report(Station& st, const ReportSteps& steps) {
  run_report(st, steps, host_devices(st));
}

Band page_number_footer(Station& st) {
  Band footer;
  footer.lines = {"", placed(44, {{37, "PAGE"}})};
  footer.fields = {formatted(2, 42, formats::kReportPage, st.report_page)};
  return footer;
}

}  // namespace kestrel::reports
