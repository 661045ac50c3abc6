// The help window: the current topic of the help file, next to the current field.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cp437.h"

#include "screen/screen_service.h"

namespace kestrel::screen {
namespace {

// The help file is plain text: a line "@TOPIC" starts a topic (upper case, up to 8
// characters); the lines up to the next topic are its page. Lines starting with "#"
// before the first topic are comments.
enum class Lookup { kFound, kNoFile, kNoTopic };

// Appends the page of the first header that matches to `out`. The result also depends on whether
// `out` is empty, so the caller must pass it empty. Topics compare without regard to case, and
// blanks around the name in the header are ignored: "@ main " matches MAIN.
Lookup read_topic(FileSource& files, const std::string& path, std::string_view topic,
                  std::vector<std::string>* out) {
  const std::optional<std::string> text = files.read_text(path);
  if (!text) return Lookup::kNoFile;
  bool in_topic = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    // A last line without a line feed is still read: the search gives npos, the whole remainder
    // becomes the line, and the empty rest ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '@') {
      // The next header ends the page, whatever its name. Two headers in a row therefore do not
      // share a page: the first one has an empty page.
      if (in_topic) break;
      in_topic = to_upper(trim(std::string_view(line).substr(1))) == to_upper(topic);
      continue;
    }
    if (in_topic) out->push_back(line.size() > 200 ? line.substr(0, 200) : line);
  }
  // A topic whose header exists but has no lines counts as found, because in_topic is still true
  // here.
  if (!in_topic && out->empty()) return Lookup::kNoTopic;
  while (!out->empty() && trim(out->back()).empty())
    out->pop_back();
  return Lookup::kFound;
}

}  // namespace

void ScreenService::add_help_dir(std::string dir) {
  help_dirs_.push_back(std::move(dir));
}

void ScreenService::show_help() {
  std::vector<std::string> lines;
  if (help_file_.empty()) {
    lines = {"No help is available"};
  } else {
    Lookup found = Lookup::kNoFile;
    std::vector<std::string> candidates{help_file_};
    // A name containing a slash is taken as a path and tried alone. A bare name is tried as it
    // stands first, then in each directory in the order they were added.
    if (help_file_.find('/') == std::string::npos) {
      for (const std::string& d : help_dirs_)
        candidates.push_back(d + "/" + help_file_);
    }
    for (const std::string& path : candidates) {
      lines.clear();
      found = read_topic(files_, path, help_topic_, &lines);
      // The first file that can be read settles the search. If it lacks the topic, later
      // directories are not tried.
      if (found != Lookup::kNoFile) break;
    }
    if (found == Lookup::kNoFile) lines = {"Help file cannot be found"};
    if (found == Lookup::kNoTopic) lines = {"No help for this topic can be found"};
  }
  // Code page 437 has one byte for each character, so from here on string lengths equal screen
  // columns.
  for (std::string& l : lines)
    l = utf8_to_cp437(l);

  constexpr int kWidth = 64;
  constexpr int kShown = 17;
  const int shown = std::min(static_cast<int>(lines.size()), kShown);
  ScreenDef def;
  // The three extra rows are the top border, a blank row below the text and the bottom border: 5
  // lines make 8 rows, 40 lines make 20.
  def.rows = shown + 3;
  def.cols = kWidth;
  def.colour = attr(kBlack, kCyan);
  const std::string saved_topic = help_topic_;
  const CursorState saved_cursor = cursor_;
  const Area saved_area = last_area_;
  Screen window(*this, def);
  const Window& w = win();
  help_topic_.clear();  // F1 inside the help window only closes it
  const int top = w.top(), left = w.left();
  const std::uint8_t frame = attr(kBlack, kCyan);
  const auto draw = [&](int first) {
    std::string border(kWidth, '\xC4');
    border.front() = '\xDA';
    border.back() = '\xBF';
    put_text(top, left, border, frame);
    put_text(top, left + (kWidth - 6) / 2, " Help ", frame);
    // The extra turn of the loop draws the blank row, since the text is taken only for i < shown.
    for (int i = 0; i < shown + 1; ++i) {
      const int n = first + i;
      std::string text =
          i < shown && n < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n)] : "";
      put_text(top + 1 + i, left, "\xB3" + clip_pad(" " + text, kWidth - 2) + "\xB3", frame);
    }
    border.front() = '\xC0';
    border.back() = '\xD9';
    if (static_cast<int>(lines.size()) > shown) {
      const std::string more = " PgUp PgDn  Esc ";
      // Ends the key names two columns before the right edge: 16 characters start at offset 46 and
      // fill up to 61, leaving one line character and the corner.
      border.replace(static_cast<std::size_t>(kWidth - 2 - static_cast<int>(more.size())),
                     more.size(), more);
    } else {
      const std::string esc = " Esc ";
      border.replace(static_cast<std::size_t>(kWidth - 2 - static_cast<int>(esc.size())),
                     esc.size(), esc);
    }
    put_text(top + shown + 2, left, border, frame);
  };
  hide_cursor();
  int first = 0;
  // The highest first line that still fills the window: 40 lines with 17 shown give 23, so PgDn
  // goes 0, 17, 23. It is 0 when all lines fit, and the scrolling keys then change nothing.
  const int last_first = std::max(0, static_cast<int>(lines.size()) - shown);
  for (;;) {
    draw(first);
    const Key k = wait_key();
    if (k == keys::kEsc || k == keys::kEnter || k == keys::kCtrlEsc || k == keys::kF1 ||
        k == keys::kShiftF1) {
      break;
    }
    if (k == keys::kDown) first = std::min(first + 1, last_first);
    if (k == keys::kUp) first = std::max(first - 1, 0);
    if (k == keys::kPgDn) first = std::min(first + shown, last_first);
    if (k == keys::kPgUp) first = std::max(first - shown, 0);
  }
  help_topic_ = saved_topic;
  cursor_ = saved_cursor;
  last_area_ = saved_area;
}

}  // namespace kestrel::screen
