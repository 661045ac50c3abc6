#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/file_internals.h"

// A pass in key order over much of a data file, served through a sorted work file.
//
// A window of records read ahead in key order whose records lie all over the file reads
// about the whole file, however few of them it holds; a pass over a key whose records
// came in no order of their keys would read the file once per window. So when a window
// would read about the whole file and the key goes on beyond it, the data file is read
// once from start to end in large reads instead: every live record from the window's
// first entry on (in the pass's direction) goes with its entry into sorted runs in a
// private work file (nameless, in the system's temporary directory), and the windows
// that follow take their records from a merge of the runs, in key order. Memory stays
// bounded: a run in memory while the file is read, then a piece of each run.
//
// Each window is still filled under the I/O lock at the change counter seen then, and
// checked against the key file's entries as a window read from the data file is: the
// pass serves only while the counter stays the one seen when the file was read (a change
// by any station drops it, and the window goes on from the current entry as it always
// did), and an entry whose record the merge does not give is looked up in the data file,
// where the damage is found that the window would have found.
namespace kestrel::data {

namespace internal {

// The bytes of a key-order window (kWindowBytes); tests lower it to cross windows.
inline std::size_t key_window_bytes = kWindowBytes;
// Bytes of records held in memory while the data file is read for a pass: beyond it they
// go to a sorted run. Tests lower it to cross several runs.
inline std::size_t key_pass_run_bytes = std::size_t{4} << 20;
// Bytes of the pieces of the runs that the merge holds, all runs together.
inline std::size_t key_pass_merge_bytes = std::size_t{1} << 20;

// Passes started through a work file in this process: for the tests, which must know
// which way a pass went.
inline std::size_t key_passes_started = 0;

}  // namespace internal

struct IndexedFile::KeyPass {
  KeyPass(Env& e, int work_fd, bool forwards, std::size_t entry_length, std::size_t record)
      : env(e),
        fd(work_fd),
        forward(forwards),
        len(entry_length),
        record_size(record),
        item(entry_length + 8 + record) {}
  ~KeyPass();
  KeyPass(const KeyPass&) = delete;
  KeyPass& operator=(const KeyPass&) = delete;

  // Appends `n` items (item bytes each) in that order as one sorted run; false when the
  // work file refuses them.
  bool add_run(const std::uint8_t* items, std::size_t n);
  // Makes the merge ready: a piece of each run read; false when a read fails.
  bool start_merge();
  // The item next in key order, or nullptr when the runs are done (or a read failed:
  // failed() then).
  [[nodiscard]] const std::uint8_t* head() const;
  // Past the head item; false when a read failed.
  bool pop();
  // Whether an item's entry comes before `entry` in the pass's direction.
  [[nodiscard]] bool before(const std::uint8_t* a, const std::uint8_t* entry) const;

  struct Run {
    std::uint64_t offset = 0;
    std::size_t count = 0;
    std::size_t done = 0;  // items of the run read into pieces
    std::vector<std::uint8_t> piece;
    std::size_t at = 0, held = 0;  // items of the piece: the next one, how many
  };
  bool refill(Run& r);
  bool later(std::size_t a, std::size_t b) const;

  Env& env;
  int fd;
  bool forward;
  std::size_t len;          // bytes of an entry
  std::size_t record_size;  // bytes of a record
  std::size_t item;         // entry, sequence (4), generation (4), record
  std::uint64_t size = 0;   // bytes of the work file
  std::uint64_t counter = 0;
  std::vector<Run> runs;
  std::vector<std::size_t> heap;  // the runs with items left, the one next on top
  std::size_t piece_items = 1;
  bool failed = false;
  // The entry of the last record handed to a window: the next window must go on from it.
  std::vector<std::uint8_t> last_entry;
};

}  // namespace kestrel::data
