#pragma once

#include <cstdint>
#include <optional>

namespace kestrel::screen {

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

}  // namespace kestrel::screen
