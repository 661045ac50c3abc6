#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "screen/entry_cursor.h"
#include "screen/page_list.h"
#include "screen/screen_service.h"

// The paging of a browse screen: a page list of at most one page of entries in key
// order, rebuilt from a cursor over the file around a known entry (reading only the
// entries that enter the page), and the scrolling and paging keys.
namespace kestrel::screen {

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
      case keys::kDown: {
        fill_after();
        const int had = list.count();
        fill_next();
        if (!found) return true;
        if (had < size_) {
          // A page that is not full (another station added a later entry): the entry
          // takes the next line, and the bar follows it; nothing scrolls.
          bar_line = list.count();
          show(bar_line);
        } else {
          scroll(1);
          show(size_);
        }
        return true;
      }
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

}  // namespace kestrel::screen
