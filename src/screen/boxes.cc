// The stop box and the halt box, which any wait or failure may raise over every screen.
#include <algorithm>
#include <string>
#include <string_view>

#include "screen/screen_service.h"

namespace kestrel::screen {

namespace {

constexpr std::uint8_t kBoxColour = attr(kWhite, kRed);

// A double frame with a title centred in its top line.
void draw_frame(ScreenService& s, int top, int left, int rows, int cols, std::string_view title) {
  s.set_colour(kWhite, kRed);
  std::string line(static_cast<std::size_t>(cols), '\xCD');
  line.front() = '\xC9';
  line.back() = '\xBB';
  s.show_text(top, left, line);
  s.show_text(top, left + (cols - static_cast<int>(title.size())) / 2, title);
  for (int r = top + 1; r < top + rows - 1; ++r) {
    s.show_text(r, left, "\xBA");
    s.show_text(r, left + cols - 1, "\xBA");
  }
  line.front() = '\xC8';
  line.back() = '\xBC';
  s.show_text(top + rows - 1, left, line);
  s.reset_colour();
}

// The stop box shows its message on up to four of its inner rows (2-5), at most 46
// characters each between the quotes; its sixth row keeps the keys.
constexpr std::size_t kStopWidth = 46;
constexpr std::size_t kStopRows = 4;

// The words of text (runs of non-blanks) in lines of at most `width` characters; a word
// longer than a line is split where the line ends.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(text.find(' ', i), text.size());
    std::string_view word = text.substr(i, end - i);
    i = end;
    while (!word.empty()) {
      if (line.empty() ? word.size() <= width : line.size() + 1 + word.size() <= width) {
        if (!line.empty()) line += ' ';
        line += word;
        word = {};
      } else if (line.empty()) {
        lines.emplace_back(word.substr(0, width));
        word.remove_prefix(width);
      } else {
        lines.push_back(std::move(line));
        line.clear();
      }
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// The rows of a stop box message: the message itself when it fits on one row; otherwise
// its words on as few rows as they need, with lines as even as the words allow (so that
// "Cannot Share ACCOUNTS -" and "Error: FILE OPENED READ-ONLY" keep the error's words
// together). Nothing of a message is cut unless it needs more than the four rows.
std::vector<std::string> stop_box_lines(std::string_view message) {
  if (message.size() <= kStopWidth) return {std::string(message)};
  std::vector<std::string> lines = wrap_words(message, kStopWidth);
  std::size_t longest = 0;
  for (std::size_t i = 0; i < message.size();) {
    const std::size_t end = std::min(message.find(' ', i), message.size());
    longest = std::max(longest, end - i);
    i = end + 1;
  }
  for (std::size_t w = std::min(longest, kStopWidth); w < kStopWidth; ++w) {
    std::vector<std::string> even = wrap_words(message, w);
    if (even.size() <= lines.size()) {
      lines = std::move(even);
      break;
    }
  }
  if (lines.size() > kStopRows) lines.resize(kStopRows);
  return lines;
}

}  // namespace

void ScreenService::stop_box(std::string_view message) {
  static const ScreenDef kStopBox = [] {
    ScreenDef d;
    d.rows = 7, d.cols = 50, d.position = std::make_pair(10, 16), d.colour = kBoxColour;
    return d;
  }();
  const std::optional<std::uint8_t> saved_colour = canvas_.colour();
  const CursorState saved_cursor = canvas_.cursor();
  const std::string saved_help = help_.topic();
  in_stop_box_ = true;
  Screen box(*this, kStopBox);
  help_.set_topic("");
  draw_frame(*this, 10, 16, 7, 50, " Program Stop ");
  const std::vector<std::string> lines =
      stop_box_lines(message.empty() ? std::string_view("NO REASON GIVEN") : message);
  canvas_.set_colour_attr(kBoxColour);
  // One row on the box's fourth row (13), more from there upwards, row 14 last.
  const int n = static_cast<int>(lines.size());
  const int first = std::max(11, 14 - n);
  for (int i = 0; i < n; ++i) {
    std::string row = lines[static_cast<std::size_t>(i)];
    if (i == 0) row.insert(0, 1, '\'');
    if (i == n - 1) row += '\'';
    show_text(first + i, 17, centre(row, 48));
  }
  show_text(15, 17, centre("Press Esc to quit program, Enter to continue", 48));
  canvas_.set_colour_attr(saved_colour);
  hide_cursor();
  for (;;) {
    const Key k = wait_key();
    if (k == keys::kEsc || k == keys::kCtrlEsc || k == keys::ctrl('Q')) {
      in_stop_box_ = false;
      throw ProgramEnd{0};
    }
    if (k == keys::kEnter || k == keys::kCtrlEnter) break;
  }
  in_stop_box_ = false;
  help_.set_topic(saved_help);
  canvas_.restore_cursor(saved_cursor);
}

void ScreenService::halt_box(const std::vector<std::string>& lines) {
  const int rows = static_cast<int>(lines.size()) + 5;
  // The box's own definition, living as long as the box: every service (every station
  // of a process) shows its own, whatever its size.
  ScreenDef def;
  def.rows = rows, def.cols = 60, def.colour = kBoxColour;
  def.position = std::make_pair((kRows - rows) / 2 + 1, 11);
  Screen box(*this, def);
  help_.set_topic("");
  const int top = (kRows - rows) / 2 + 1;
  draw_frame(*this, top, 11, rows, 60, " Program Halt ");
  canvas_.set_colour_attr(kBoxColour);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    show_text(top + 1 + static_cast<int>(i), 13, clip_pad(lines[i], 56));
  }
  show_text(top + rows - 2, 12, centre("Press any key to continue", 58));
  canvas_.reset_colour();
  hide_cursor();
  in_stop_box_ = true;  // a Ctrl-Break here is just the key that ends the program
  (void)wait_key();
  in_stop_box_ = false;
  throw ProgramEnd{kHaltStatus};
}

}  // namespace kestrel::screen
