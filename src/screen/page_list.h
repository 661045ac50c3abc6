#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace kestrel::screen {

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

}  // namespace kestrel::screen
