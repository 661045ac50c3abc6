#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "screen/canvas.h"
#include "screen/key_input.h"
#include "screen/window_stack.h"

// The help window: the current topic's page of the help file, in a window next to the
// field being entered, scrolled with the arrow keys and PgUp/PgDn until Esc, Enter or F1
// closes it. The current topic is the newest window's.
namespace kestrel::screen {

// The help file is plain text: a line "@TOPIC" starts a topic (upper case, up to 8
// characters); the lines up to the next topic are its page. Lines starting with "#"
// before the first topic are comments.
enum class HelpLookup { kFound, kNoFile, kNoTopic };
// The page of a topic in one help file (lines cut at 200 characters, trailing blank
// lines dropped).
HelpLookup read_help_topic(FileSource& files, const std::string& path, std::string_view topic,
                           std::vector<std::string>* out);

class HelpWindow {
 public:
  HelpWindow(FileSource& files, Canvas& canvas, WindowStack& windows, KeyInput& input)
      : files_(files), canvas_(canvas), windows_(windows), input_(input) {}

  void set_file(std::string path) { file_ = std::move(path); }
  // A further directory to look for a help file named without a directory in (where the
  // program is installed).
  void add_dir(std::string dir) { dirs_.push_back(std::move(dir)); }
  [[nodiscard]] const std::string& topic() const { return topic_; }
  // The current topic, which becomes the newest window's as well.
  void set_topic(std::string_view topic);
  // After the windows changed: the newest window's topic (none without a window).
  void follow_windows();
  // Shows the window for the current topic until it is closed; the screen, the topic, the
  // cursor and the last area are as they were after it.
  void show();

 private:
  [[nodiscard]] std::vector<std::string> page() const;

  FileSource& files_;
  Canvas& canvas_;
  WindowStack& windows_;
  KeyInput& input_;
  std::string file_;
  std::vector<std::string> dirs_;
  std::string topic_;
};

}  // namespace kestrel::screen
