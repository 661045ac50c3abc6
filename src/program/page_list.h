#pragma once

#include <deque>
#include <functional>

#include "data/table.h"
#include "platform/keys.h"

// The page list of the browse screens: at most one page of entries in key order, and the
// paging routines that rebuild it from the file around a known entry, reading only the
// records that enter the page, by key, from the first or last entry shown.
namespace kestrel {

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

// The paging of one browse screen over `table` in the order of `key`. Entries carry
// their record number in `position`.
template <typename R, typename Entry>
class PageBrowser {
 public:
  struct Hooks {
    std::function<Entry(const R& record, data::RecordNumber n)> make;  // fill an entry
    std::function<void(R& buffer, const Entry& e)> key_of;             // the entry's key value
    std::function<void(int line, const Entry& e)> show;                // show an entry on a line
    std::function<void()> blank;                                       // blank the list area
  };

  PageBrowser(data::Table<R>& table, std::size_t key, int page_size, Hooks hooks)
      : table_(table), key_(key), size_(page_size), hooks_(std::move(hooks)) {}

  PageList<Entry> list;
  int bar_line = 1;
  data::RecordNumber show_position = 0;
  bool found = false;

  void fill_after() { position_at(list.read(list.count()), true); }
  void fill_before() { position_at(list.read(1), false); }

  bool fill_next() {
    found = false;
    if (table_.at_end()) return false;
    table_.next();
    if (table_.error() != data::kOk) return false;
    found = true;
    list.append(hooks_.make(table_.rec, table_.current_record()));
    if (list.read(list.count() - size_)) list.erase_last_read();
    return true;
  }

  bool fill_previous() {
    found = false;
    if (table_.at_start()) return false;
    table_.previous();
    if (table_.error() != data::kOk) return false;
    found = true;
    list.insert_top(hooks_.make(table_.rec, table_.current_record()));
    if (list.read(size_ + 1)) list.erase_last_read();
    return true;
  }

  void first_page() {
    hooks_.blank();
    list.clear();
    table_.clear(data::ClearKind::kLowest);
    show_position = 0;
    table_.set_order(key_);
    for (int line = 1; line <= size_ && fill_next(); ++line) {
    }
    bar_line = 1;
    show_page();
  }

  void last_page() {
    const int line = bar_line;
    hooks_.blank();
    list.clear();
    table_.clear(data::ClearKind::kHighest);
    table_.set_order(key_);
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

  void page_at_show_position() {
    table_.position(key_, show_position);
    if (show_position == 0) {
      table_.next();
      show_position = table_.error() == data::kOk ? table_.current_record() : 0;
      table_.skip(-1);
    }
    list.clear();
    next_page();
  }

  void same_page() {
    const Entry* first = list.read(1);
    if (first) {
      hooks_.key_of(table_.rec, *first);
      table_.position(key_, first->position);
    } else {
      table_.set_order(key_);
    }
    list.clear();
    next_page();
  }

  void show_page() {
    int line = bar_line;
    for (int n = 1; n <= list.count(); ++n) {
      const Entry* e = list.read(n);
      hooks_.show(n, *e);
      if (e->position == show_position) line = n;
    }
    bar_line = line;
    show_position = 0;
    table_.clear();
  }

  // The scrolling and paging keys of a browse: Down and Up (the bar at an edge), PgDn,
  // PgUp, Ctrl-PgDn, Ctrl-PgUp. `scroll(n)` moves the list area up n lines (n < 0: down).
  // False for any other key.
  bool page_key(keys::Key key, const std::function<void(int)>& scroll) {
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
    if (const Entry* e = list.read(line)) hooks_.show(line, *e);
  }

  // Reads the record of the entry under the bar; false when it is gone.
  bool read_under_bar() {
    const Entry* e = list.read(bar_line);
    if (!e) return false;
    table_.read(e->position);
    return table_.error() == data::kOk;
  }

 private:
  void position_at(const Entry* e, bool forward) {
    if (!e) return;
    hooks_.key_of(table_.rec, *e);
    table_.position(key_, e->position);
    if (forward) {
      table_.next();
    } else {
      table_.previous();
    }
  }

  data::Table<R>& table_;
  std::size_t key_;
  int size_;
  Hooks hooks_;
};

}  // namespace kestrel
