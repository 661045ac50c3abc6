#pragma once

#include <cstddef>
#include <string>

#include "platform/keys.h"

// The text of a text field while it is typed and edited, and the cursor in it. The text
// keeps its width: deleting pulls blanks in at the end, inserting pushes them out.
namespace kestrel::screen {

struct TextEdit {
  std::string text;
  std::size_t width = 1;  // the field's width, at least 1
  std::size_t pos = 0;    // 0 ... width - 1; width once the last cell is typed

  // Whether Tab leaves the field (forwards, like Enter): the cursor is past its last tab
  // stop.
  [[nodiscard]] bool tab_leaves() const { return (pos / 8 + 1) * 8 >= width; }
  // A typed character at the cursor, over what is there or pushed in before it; false
  // when it is refused (the field is full).
  bool type(char ch, bool insert);
  // The cursor and editing keys (not Ins): false for a key that is none of them.
  bool edit(keys::Key key);

 private:
  [[nodiscard]] std::size_t end_of_text() const;
};

}  // namespace kestrel::screen
