/*
 * Finds the page of the current topic in a plain text help file and shows it in a framed window
 * until a closing key is pressed. The page is built completely before the window opens, so
 * scrolling only redraws lines held in memory. The current topic is kept here and in the newest
 * window, and it is taken from that window again once the help window has closed.
 */
#include "screen/help_window.h"

#include <algorithm>
#include <optional>

#include "core/cp437.h"
#include "core/text.h"

namespace kestrel::screen {

// Skips everything before the matching header, then collects lines up to the next one. `out` is
// only appended to, and is left untouched when the file cannot be read.
HelpLookup read_help_topic(FileSource& files, const std::string& path, std::string_view topic,
                           std::vector<std::string>* out) {
  const std::optional<std::string> text = files.read_text(path);
  if (!text) return HelpLookup::kNoFile;
  bool in_topic = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '@') {
      if (in_topic) break;
      in_topic = to_upper(trim(std::string_view(line).substr(1))) == to_upper(topic);
      continue;
    }
    if (in_topic) out->push_back(line.size() > 200 ? line.substr(0, 200) : line);
  }
  if (!in_topic && out->empty()) return HelpLookup::kNoTopic;
  // Only blank lines at the end go. Those at the start or between paragraphs stay, and a page of
  // nothing but blank lines becomes empty yet still counts as found.
  while (!out->empty() && trim(out->back()).empty())
    out->pop_back();
  return HelpLookup::kFound;
}

void HelpWindow::set_topic(std::string_view topic) {
  topic_ = std::string(topic);
  // Without an open window the topic is kept here alone, and the next follow_windows() clears it.
  if (Window* w = windows_.top()) w->set_help_topic(topic_);
}

void HelpWindow::follow_windows() {
  const Window* w = windows_.top();
  topic_ = w ? w->help_topic() : std::string();
}

// The lines of the current topic in code page 437, or the line that says why there are
// none. A file named without a directory is looked for in the further directories too.
std::vector<std::string> HelpWindow::page() const {
  std::vector<std::string> lines;
  if (file_.empty()) {
    lines = {"No help is available"};
  } else {
    // Stands if no candidate can be read. A missing file moves the search on, while a missing
    // topic ends it, so the two messages below tell these cases apart.
    HelpLookup found = HelpLookup::kNoFile;
    std::vector<std::string> candidates{file_};
    if (file_.find('/') == std::string::npos) {
      for (const std::string& d : dirs_)
        candidates.push_back(d + "/" + file_);
    }
    for (const std::string& path : candidates) {
      lines.clear();
      found = read_help_topic(files_, path, topic_, &lines);
      if (found != HelpLookup::kNoFile) break;
    }
    if (found == HelpLookup::kNoFile) lines = {"Help file cannot be found"};
    if (found == HelpLookup::kNoTopic) lines = {"No help for this topic can be found"};
  }
  for (std::string& l : lines)
    l = utf8_to_cp437(l);
  return lines;
}

namespace {

constexpr int kHelpWidth = 64;
constexpr int kHelpShown = 17;  // lines of a page shown at once

// The frame of the help window with the lines from `first`, and the keys at the bottom.
void draw_page(Canvas& canvas, const Window& w, const std::vector<std::string>& lines, int first,
               int shown) {
  const int top = w.top(), left = w.left();
  const std::uint8_t frame = attr(kBlack, kCyan);
  std::string border(kHelpWidth, '\xC4');
  border.front() = '\xDA';
  border.back() = '\xBF';
  canvas.put_text(top, left, border, frame);
  // The title is 6 characters wide, so it starts at offset 29 of the 64 and has 29 columns on
  // either side.
  canvas.put_text(top, left + (kHelpWidth - 6) / 2, " Help ", frame);
  for (int i = 0; i < shown + 1; ++i) {
    const int n = first + i;
    std::string text =
        i < shown && n < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n)] : "";
    // The text gets 62 columns because the side bars take one each, and its leading blank keeps it
    // off the left bar.
    canvas.put_text(top + 1 + i, left, "\xB3" + clip_pad(" " + text, kHelpWidth - 2) + "\xB3",
                    frame);
  }
  border.front() = '\xC0';
  border.back() = '\xD9';
  // The paging keys are named only when there are more lines than fit.
  const std::string keys = static_cast<int>(lines.size()) > shown ? " PgUp PgDn  Esc " : " Esc ";
  border.replace(static_cast<std::size_t>(kHelpWidth - 2 - static_cast<int>(keys.size())),
                 keys.size(), keys);
  canvas.put_text(top + shown + 2, left, border, frame);
}

}  // namespace

void HelpWindow::show() {
  // Must come before the topic is cleared below, since page() looks up topic_.
  const std::vector<std::string> lines = page();
  const int shown = std::min(static_cast<int>(lines.size()), kHelpShown);
  ScreenDef def;
  def.rows = shown + 3;
  def.cols = kHelpWidth;
  def.colour = attr(kBlack, kCyan);
  const std::string saved_topic = topic_;
  // The cursor and the last area are read before the window opens, so that they describe the
  // screen underneath.
  const CursorState saved_cursor = canvas_.cursor();
  const Area saved_area = canvas_.last_area();
  // The window is closed however the wait ends (the stop box may end the program).
  struct Open {
    HelpWindow& help;
    const Window& window;
    // Closes first and follows second: in the other order the topic would come from the help
    // window itself. As a destructor it also runs when wait_key() throws, and on a normal return
    // it runs after the last statement of show(), so the topic of the window then on top is the
    // one that remains.
    ~Open() {
      help.windows_.close(help.canvas_);
      help.follow_windows();
    }
  } open{*this, windows_.open(def, canvas_)};
  topic_.clear();  // F1 inside the help window only closes it
  canvas_.hide_cursor();
  int first = 0;
  // With 20 lines and 17 shown this is 3: one PgDn goes from 0 to 3 rather than 17, and the last
  // line stays at the bottom of the text.
  const int last_first = std::max(0, static_cast<int>(lines.size()) - shown);
  for (;;) {
    draw_page(canvas_, open.window, lines, first, shown);
    // A key that neither closes nor scrolls just draws the same lines again.
    const keys::Key k = input_.wait_key();
    if (k == keys::kEsc || k == keys::kEnter || k == keys::kCtrlEsc || k == keys::kF1 ||
        k == keys::kShiftF1) {
      break;
    }
    if (k == keys::kDown) first = std::min(first + 1, last_first);
    if (k == keys::kUp) first = std::max(first - 1, 0);
    if (k == keys::kPgDn) first = std::min(first + shown, last_first);
    if (k == keys::kPgUp) first = std::max(first - shown, 0);
  }
  topic_ = saved_topic;
  canvas_.restore_cursor(saved_cursor);
  canvas_.set_last_area(saved_area);
}

}  // namespace kestrel::screen
