// The screen viewer of a console report's text file.
#include <cstdint>
#include <string>

#include "platform/env.h"
#include "platform/keys.h"
#include "reports/engine.h"
#include "reports/reports.h"
#include "screen/screen_service.h"

namespace kestrel {
namespace reports {
namespace {

using namespace screen;

constexpr std::size_t kLineWidth = 255;
constexpr int kPageRows = 23;

const ScreenDef& viewer_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 25, d.cols = 80, d.position = std::make_pair(1, 1);
    d.colour = attr(kLightCyan, kBlack);
    return d;
  }();
  return def;
}

// Reads the report text file line by line, a block at a time, so that a page costs the
// same however long the report.
class LineReader {
 public:
  LineReader(Env& env, int fd) : env_(env), fd_(fd) {}

  // At the end once the last line has been read, or a ^Z has ended the text.
  [[nodiscard]] bool at_end() { return stopped_ || !byte_ready(); }

  // The next line in its 255-character buffer, blank filled: up to an LF (taken), a ^Z or
  // the end of the file. A CR goes back to the buffer's start without clearing it; bytes
  // beyond the buffer are dropped; any other byte (a form feed) is kept as a character.
  std::string read_line() {
    std::string line(kLineWidth, ' ');
    std::size_t col = 0;
    while (byte_ready()) {
      const char c = block_[pos_++];
      if (c == '\n') break;
      if (c == '\x1A') {
        stopped_ = true;
        break;
      }
      if (c == '\r') {
        col = 0;
        continue;
      }
      if (col < kLineWidth) line[col++] = c;
    }
    return line;
  }

 private:
  bool byte_ready() {
    if (pos_ < block_.size()) return true;
    if (ended_) return false;
    block_.resize(kBlock);
    std::size_t got = 0;
    const OsError e = env_.pread(fd_, block_.data(), kBlock, offset_, &got);
    block_.resize(got);
    offset_ += got;
    pos_ = 0;
    if (!e.ok() || got == 0) ended_ = true;  // a file that cannot be read ends there
    return got > 0;
  }

  static constexpr std::size_t kBlock = 64 * 1024;
  Env& env_;
  int fd_;
  std::uint64_t offset_ = 0;
  std::string block_;
  std::size_t pos_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
};

// Closes the file however the viewer is left.
class OpenFile {
 public:
  OpenFile(Env& env, int fd) : env_(env), fd_(fd) {}
  ~OpenFile() { close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  void close() {
    if (fd_ >= 0) env_.close(fd_);
    fd_ = -1;
  }

 private:
  Env& env_;
  int fd_;
};

}  // namespace

void view_report_file(Station& st, const std::string& path) {
  ScreenService& s = st.screen;
  Screen viewer(s, viewer_screen());
  s.hide_cursor();
  Env& env = st.files.env();
  bool read_only = false;
  const int fd = env.open(path, false, &read_only);
  if (fd < 0) return;  // no report to show (it went elsewhere)
  OpenFile file(env, fd);
  const auto finish = [&] {
    file.close();
    (void)env.remove(path);
  };

  // The prompt bar in the reverse of the screen's colours; the texts keep the bar's.
  const auto [fg, bg] = s.canvas().cell_colours(24, 1);
  s.set_colour(bg, fg & 0x07);
  s.canvas().recolour_area(24, 1, 1, 80);
  s.reset_colour();
  s.show_text(24, 1, "Press any key to continue");
  s.show_text(24, 65, "Ctrl-Esc to Exit");

  LineReader in(env, fd);
  int row = kPageRows;
  keys::Key key = keys::kNone;
  while (!in.at_end()) {
    if (++row > kPageRows) {
      key = s.wait_key();
      s.blank_area(1, 1, kPageRows, 80);
      row = 1;
    }
    if (key == keys::kCtrlEsc) {
      finish();
      return;
    }
    const std::string line = in.read_line();
    s.show_text(row, 1, std::string_view(line).substr(0, 80));
  }
  (void)s.wait_key();
  finish();
}

}  // namespace reports

void READ_EM(Station& st) {
  reports::view_report_file(st, reports::report_text_file(st));
}

}  // namespace kestrel
