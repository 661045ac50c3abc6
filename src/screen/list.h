#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "screen/screen_service.h"

// The list component of the browse screens: a page list of at most one page of entries
// in key order, the paging that rebuilds it from a cursor over the file around a known
// entry (reading only the entries that enter the page), and the browse loop around field
// entry (paging keys, scrolling, the list's own keys through callbacks).
namespace kestrel::screen {

// The fields every browse screen has, in this order: two control fields before the
// list (the first leaves the browse backwards, the second passes on to the list) and the
// list's selection bar.
enum BrowseField : int { kBrowseStart = 1, kBrowseLead = 2, kBrowseList = 3 };

// What every page entry carries: the record it shows, and the generation of the record's
// slot when it was read, so that a slot another record took since is never taken for it.
struct ListEntry {
  std::uint32_t position = 0;
  std::uint32_t generation = 0;
};

template <typename Entry>
class PageList {
 public:
  void clear() {
    entries_.clear();
    last_read_ = -1;
  }
  [[nodiscard]] int count() const { return static_cast<int>(entries_.size()); }
  // Entry n (1...count); nothing outside, and a following erase_last_read erases nothing.
  const Entry* read(int n) {
    if (n < 1 || n > count()) {
      last_read_ = -1;
      return nullptr;
    }
    last_read_ = n - 1;
    return &entries_[static_cast<std::size_t>(n - 1)];
  }
  void append(Entry e) { entries_.push_back(std::move(e)); }
  void insert_top(Entry e) {
    entries_.push_front(std::move(e));
    if (last_read_ >= 0) ++last_read_;
  }
  void erase_last_read() {
    if (last_read_ < 0 || last_read_ >= count()) return;
    entries_.erase(entries_.begin() + last_read_);
    last_read_ = -1;
  }

 private:
  std::deque<Entry> entries_;
  int last_read_ = -1;
};

// A cursor over a file in the order of one key, as the paging reads it. Positioning puts
// the cursor at an entry: the next read forwards or backwards returns that entry itself.
template <typename Entry>
class EntryCursor {
 public:
  virtual ~EntryCursor() = default;
  virtual void from_lowest() = 0;   // before the first entry
  virtual void from_highest() = 0;  // after the last entry
  virtual void position(const Entry& e) = 0;
  // At the entry of the record in the file's buffer with record number `n`; with 0, at
  // the first entry from the buffer's key value. Returns the record number of the entry
  // the cursor is at (0: none), and leaves the cursor so that a read forwards returns it.
  virtual std::uint32_t position_buffer(std::uint32_t n) = 0;
  // At the last entry; its record number (0: the file is empty).
  virtual std::uint32_t position_last() = 0;
  [[nodiscard]] virtual bool at_end() = 0;
  [[nodiscard]] virtual bool at_start() = 0;
  virtual std::optional<Entry> next() = 0;
  virtual std::optional<Entry> previous() = 0;
  // The page is shown: the file's buffer is no longer the current record.
  virtual void done() = 0;
  // Reads the record of `e` into the file's buffer: false when it is gone, or its slot
  // now holds another record.
  virtual bool read(const Entry& e) = 0;
};

// Where a list lies on the screen (absolute row and column of its first line), and how
// it shows one entry on a line (1...page size).
struct ListArea {
  int row = 1, col = 1, width = 1;
};

// The paging of one browse screen. Entries derive from ListEntry.
template <typename Entry>
class PageBrowser {
 public:
  using Show = std::function<void(int line, const Entry& e)>;

  PageBrowser(ScreenService& screen, EntryCursor<Entry>& cursor, int page_size, ListArea area,
              Show show)
      : screen_(screen), cursor_(cursor), size_(page_size), area_(area), show_(std::move(show)) {}

  PageList<Entry> list;
  int bar_line = 1;
  std::uint32_t show_position = 0;
  bool found = false;

  [[nodiscard]] int page_size() const { return size_; }
  [[nodiscard]] const ListArea& area() const { return area_; }

  void fill_after() { position_at(list.read(list.count()), true); }
  void fill_before() { position_at(list.read(1), false); }

  bool fill_next() {
    found = false;
    if (cursor_.at_end()) return false;
    std::optional<Entry> e = cursor_.next();
    if (!e) return false;
    found = true;
    list.append(std::move(*e));
    if (list.read(list.count() - size_)) list.erase_last_read();
    return true;
  }

  bool fill_previous() {
    found = false;
    if (cursor_.at_start()) return false;
    std::optional<Entry> e = cursor_.previous();
    if (!e) return false;
    found = true;
    list.insert_top(std::move(*e));
    if (list.read(size_ + 1)) list.erase_last_read();
    return true;
  }

  void first_page() {
    blank();
    list.clear();
    cursor_.from_lowest();
    show_position = 0;
    for (int line = 1; line <= size_ && fill_next(); ++line) {
    }
    bar_line = 1;
    show_page();
  }

  void last_page() {
    const int line = bar_line;
    blank();
    list.clear();
    cursor_.from_highest();
    for (int i = 0; i < size_ && fill_previous(); ++i) {
    }
    bar_line = line;
    show_page();
  }

  void next_page() {
    const int had = list.count();
    for (int i = 0; i < size_; ++i) {
      if (!fill_next()) {
        if (had == 0) {
          last_page();
          return;
        }
        break;
      }
    }
    show_page();
  }

  void previous_page() {
    for (int i = 0; i < size_ && fill_previous(); ++i) {
    }
    show_page();
  }

  // The page from the record in the file's buffer (record number `show_position`, or
  // the first entry from its key value when 0), the bar on it. With full pages, a page
  // that reaches the end of the file before it is full is the last page instead.
  void page_at_show_position() {
    show_position = cursor_.position_buffer(show_position);
    refill();
  }
  // Pages rebuilt at a record stay full whenever the file holds a page of entries.
  void keep_pages_full() { full_pages_ = true; }

  // The page from the first entry at or after the key value in the file's buffer (a
  // search), or from the last entry when none is that late; the bar on it.
  void page_at_key() {
    show_position = cursor_.position_buffer(0);
    if (show_position == 0) show_position = cursor_.position_last();
    refill();
  }

  // The page again from its first entry (after a change by this or another station).
  void same_page() {
    if (const Entry* first = list.read(1)) {
      cursor_.position(*first);
    } else {
      cursor_.from_lowest();
    }
    refill();
  }

  void show_page() {
    int line = bar_line;
    for (int n = 1; n <= list.count(); ++n) {
      const Entry* e = list.read(n);
      show_(n, *e);
      if (e->position == show_position) line = n;
    }
    bar_line = line;
    show_position = 0;
    cursor_.done();
  }

  // The scrolling and paging keys of a browse: Down and Up (the bar at an edge), PgDn,
  // PgUp, Ctrl-PgDn, Ctrl-PgUp. False for any other key.
  bool page_key(keys::Key key) {
    switch (key) {
      case keys::kDown:
        fill_after();
        fill_next();
        if (found) {
          scroll(1);
          show(size_);
        }
        return true;
      case keys::kPgDn:
        fill_after();
        next_page();
        return true;
      case keys::kCtrlPgDn:
        last_page();
        bar_line = list.count();
        return true;
      case keys::kUp:
        fill_before();
        fill_previous();
        if (found) {
          scroll(-1);
          show(1);
        }
        return true;
      case keys::kPgUp:
        fill_before();
        previous_page();
        return true;
      case keys::kCtrlPgUp:
        first_page();
        bar_line = 1;
        return true;
      default:
        return false;
    }
  }

  // Shows entry `line` of the page list on its line (after a scroll).
  void show(int line) {
    if (const Entry* e = list.read(line)) show_(line, *e);
  }

  // Reads the record of the entry under the bar into the file's buffer; false when it is
  // gone (deleted, or its slot reused by another record).
  bool read_under_bar() {
    const Entry* e = list.read(bar_line);
    return e && cursor_.read(*e);
  }

  void blank() { screen_.blank_area(area_.row, area_.col, size_, area_.width); }
  void scroll(int n) { screen_.canvas().scroll_area(area_.row, area_.col, size_, area_.width, n); }

 private:
  // The page read forwards from where the cursor stands.
  void refill() {
    list.clear();
    if (!full_pages_) {
      next_page();
      return;
    }
    for (int i = 0; i < size_ && fill_next(); ++i) {
    }
    if (list.count() < size_) {
      last_page();
    } else {
      show_page();
    }
  }

  void position_at(const Entry* e, bool forward) {
    if (!e) return;
    cursor_.position(*e);
    if (forward) {
      (void)cursor_.next();
    } else {
      (void)cursor_.previous();
    }
  }

  ScreenService& screen_;
  EntryCursor<Entry>& cursor_;
  int size_;
  ListArea area_;
  Show show_;
  bool full_pages_ = false;
};

// Text typed on a list to search it (a name, a date), collected while more typing waits:
// a character (codes 32-254) is added while fewer than its width were typed, Backspace
// takes the last one away, any other key clears the text. The text is shown by the field
// the screen binds to `text`, the cursor after what was typed.
class TypeAhead {
 public:
  TypeAhead(std::size_t width, int row, int col) : width_(width), row_(row), col_(col) {}
  std::string text;

  enum class Step {
    kOther,   // not typing: the text is cleared, the key is the list's
    kTyping,  // taken; no search now (more typing waits, or nothing is typed)
    kSearch,  // taken; search for `text` now
  };
  // The text is shown on the side: a window opened next (a form on the line under the bar)
  // is placed next to what the screen showed last before it, not next to the text.
  Step take(ScreenService& s, keys::Key key) {
    const bool typed = typing(key);
    if (keys::is_character(key) && key <= 254) {
      if (count_ < width_) text = text.substr(0, count_++) + static_cast<char>(key);
    } else if (key == keys::kBackspace) {
      if (count_ > 0) text = text.substr(0, --count_);
    } else {
      clear();
    }
    show(s, true);
    if (!typed) return Step::kOther;
    const auto waiting = s.key_waiting();
    if (waiting && typing(*waiting)) return Step::kTyping;
    return count_ == 0 ? Step::kTyping : Step::kSearch;
  }
  void clear() {
    text.clear();
    count_ = 0;
  }
  // Every key on the list's bar that is not typing clears the text at once, also those
  // the bar keeps to itself (Up, Down, Home ...), so that the next character typed
  // starts a new text.
  void watch(ScreenService& s, std::string_view bar_group) {
    s.top_window()->bindings().bind_bar_keys(bar_group, [this, &s](keys::Key k) {
      if (typing(k) || (text.empty() && count_ == 0)) return;
      clear();
      show(s, false);
    });
  }
  // The list's turn begins: typing starts afresh, over the text still shown, with the
  // cursor at its start.
  void restart(ScreenService& s) {
    count_ = 0;
    s.canvas().set_cursor(row_, col_);
  }

 private:
  // Shows the text (with every field of the screen, or alone) and the cursor after it; the
  // last area stays what it was, so a window opened next is not placed next to the text.
  void show(ScreenService& s, bool all_fields) {
    const Area last = s.canvas().last_area();
    if (all_fields) {
      s.show_fields();
    } else {
      s.show_text(row_, col_, clip_pad(text, width_));
    }
    s.canvas().set_last_area(last);
    s.canvas().set_cursor(row_, col_ + static_cast<int>(count_));
  }
  static bool typing(keys::Key k) {
    return (keys::is_character(k) && k <= 254) || k == keys::kBackspace;
  }
  std::size_t width_;
  int row_, col_;
  std::size_t count_ = 0;
};

// What a screen's own callback made of a key on the list.
enum class ListStep {
  kNotMine,  // not one of the screen's keys: the paging keys get it
  kDone,     // handled: the next pass of field entry
  kLeave,    // the browse ends
};

// The parts of one browse that differ between screens. Every callback may be empty.
struct BrowseHooks {
  std::vector<keys::Key> commands;  // keys armed besides Ctrl-Esc and Ctrl-Enter
  // One of `commands` completed field `field`.
  std::function<void(keys::Key key, int field)> command;
  // Before each pass of field entry (a procedure restores its request code here).
  std::function<void()> pass;
  // Field 2 completed: on to the list, or back to field 1 with Esc.
  std::function<void(keys::Key key)> lead;
  // The list is empty on the list's turn: adds a first entry; true when the list holds
  // one now. False ends the browse when the user next leaves field 1 forwards.
  std::function<bool()> add_first;
  // A key on the list, before the screen's own keys (a search by typing): true when taken.
  std::function<bool(keys::Key key)> typed;
  // The screen's own keys on the list (Ins, Del, Enter ...).
  std::function<ListStep(keys::Key key)> key;
};

// Binds the list's bar to the page list: the bar's line is `bar_line`, and the lines
// holding entries are the page list's, whatever their text shows (a blank one too).
template <typename Entry>
void bind_list(ScreenService& s, std::string_view group, PageBrowser<Entry>& pages) {
  s.top_window()->bindings().bind_index(group, pages.bar_line);
  s.top_window()->bindings().bind_filled(group, [&pages] { return pages.list.count(); });
}

// The browse loop: field entry on the open screen until Ctrl-Esc, Esc from field 1, or
// a callback ends it.
template <typename Entry>
void run_browse(ScreenService& s, PageBrowser<Entry>& pages, const BrowseHooks& hooks) {
  bool have_records = true;
  for (;;) {
    if (hooks.pass) hooks.pass();
    s.entry().clear_armed_keys();
    s.entry().arm_key(keys::kCtrlEsc);
    s.entry().arm_key(keys::kCtrlEnter);
    for (const keys::Key k : hooks.commands)
      s.entry().arm_key(k);
    s.entry().run_fields();
    const keys::Key key = s.entry().last_key();
    const int field = s.entry().last_field();
    if (key == keys::kCtrlEsc) return;
    if (hooks.command && key != keys::kCtrlEnter &&
        std::find(hooks.commands.begin(), hooks.commands.end(), key) != hooks.commands.end()) {
      hooks.command(key, field);
      continue;
    }
    if (key == keys::kCtrlEnter && field != kBrowseList) {
      s.entry().take_all_fields();
      continue;
    }
    if (field == kBrowseStart) {
      if (key == keys::kEsc || !have_records) return;
      continue;
    }
    if (field == kBrowseLead) {
      s.entry().select_field(key == keys::kEsc ? kBrowseStart : kBrowseList);
      if (hooks.lead) hooks.lead(key);
      continue;
    }
    if (field != kBrowseList) continue;
    if (pages.list.count() == 0) {
      // No records: the form opens at once to add the first one.
      if (!hooks.add_first || !hooks.add_first()) {
        have_records = false;
        s.entry().select_field(kBrowseStart);
      }
      continue;
    }
    if (hooks.typed && hooks.typed(key)) continue;
    const ListStep step = hooks.key ? hooks.key(key) : ListStep::kNotMine;
    if (step == ListStep::kLeave) return;
    if (step == ListStep::kNotMine) (void)pages.page_key(key);
  }
}

}  // namespace kestrel::screen
