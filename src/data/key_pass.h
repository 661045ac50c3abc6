#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/format.h"
#include "platform/env.h"

// A pass in key order over much of a data file, served through a sorted work file.
//
// A window of records read ahead in key order whose records lie all over the file reads
// about the whole file, however few of them it holds; a pass over a key whose records
// came in no order of their keys would read the file once per window. So the key-order
// window may read the data file once from start to end instead: every live record from
// its first entry on (in the pass's direction) is added here with its entry, and goes
// into sorted runs in a private work file (nameless, in the system's temporary
// directory); the windows that follow take their records from the runs, in key order.
// The file is read in the order of its slots, so each run holds the records of one stretch
// of slots: the run of a record is found by its record number, and as the windows go
// through the key in order, each run's next record is the one they want of it. Memory
// stays bounded: a run in memory while the file is read, then a piece of each run. The
// pass holds the change counter the file was read at: it serves only while the counter
// stays that one.
namespace kestrel::data {

namespace internal {

// Bytes of records held in memory while the data file is read for a pass: beyond it they
// go to a sorted run. Tests lower it to cross several runs.
inline std::size_t key_pass_run_bytes = std::size_t{4} << 20;
// Bytes of the pieces of the runs held while the windows take from them, all runs together.
inline std::size_t key_pass_merge_bytes = std::size_t{1} << 20;

// Passes started through a work file in this process: for the tests, which must know
// which way a pass went.
inline std::size_t key_passes_started = 0;

}  // namespace internal

class KeyPass {
 public:
  // A pass over entries of `entry_length` bytes and records of `record_size`, read at
  // change counter `counter`; nullptr when no work file can be made.
  static std::unique_ptr<KeyPass> create(Env& env, bool forward, std::size_t entry_length,
                                         std::size_t record_size, std::uint64_t counter);
  ~KeyPass();
  // Bytes of the work file per record: its entry, its version and the record.
  [[nodiscard]] static std::size_t item_bytes(std::size_t entry_length, std::size_t record_size) {
    return entry_length + 8 + record_size;
  }
  KeyPass(const KeyPass&) = delete;
  KeyPass& operator=(const KeyPass&) = delete;

  // While the file is read, in the order of its slots: adds a record with its entry;
  // false when the work file refuses it.
  [[nodiscard]] bool add(const std::uint8_t* entry, const internal::SlotCopy& v);
  // Ends the reading: the last run written, a piece of each run read; false on failure.
  [[nodiscard]] bool finish();

  // Whether the pass goes on for a window in that direction at that change counter.
  [[nodiscard]] bool serves(bool forward, std::uint64_t counter) const {
    return forward == forward_ && counter == counter_ && !failed_;
  }
  // Whether entry a comes before entry b in the pass's direction.
  [[nodiscard]] bool before(const std::uint8_t* a, const std::uint8_t* b) const;
  // The record of `entry` when its run gives it next (items before it, which no entry
  // names, passed over): copied to `record` with its version, true. False when the
  // run does not give it, or the work file failed (failed() then).
  [[nodiscard]] bool take(const std::uint8_t* entry, std::uint8_t* record, std::uint32_t* seq,
                          std::uint32_t* generation);
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  struct Run {
    RecordNumber first = 0;  // the record number of the run's first slot read
    std::uint64_t offset = 0;
    std::size_t count = 0;
    std::size_t done = 0;  // items of the run read into pieces
    std::vector<std::uint8_t> piece;
    std::size_t at = 0, held = 0;  // items of the piece: the next one, how many
  };

  KeyPass(Env& env, int fd, bool forward, std::size_t entry_length, std::size_t record_size,
          std::uint64_t counter);
  // Appends the items in memory as one sorted run; sorts them (their order in keyed_).
  bool add_run();
  void sort_run();
  bool refill(Run& r);
  // The run that holds record n's slot, if any.
  [[nodiscard]] Run* run_of(RecordNumber n);

  Env& env_;
  int fd_;
  bool forward_;
  std::size_t len_;          // bytes of an entry
  std::size_t record_size_;  // bytes of a record
  std::size_t item_;         // entry, sequence (4), generation (4), record
  std::uint64_t counter_;
  std::uint64_t size_ = 0;  // bytes of the work file
  RecordNumber last_added_ = 0;
  std::size_t per_run_ = 1;  // items of a run
  // The run in memory while the file is read: its items, how many, and their order.
  struct Keyed {
    std::uint64_t key;  // the key value's first eight bytes, as a number
    std::uint32_t index;
  };
  std::unique_ptr<std::uint8_t[]> items_;
  std::size_t held_ = 0;
  std::unique_ptr<Keyed[]> keyed_, space_;
  std::vector<std::uint8_t> piece_;  // a piece of a run being written
  std::vector<Run> runs_;            // in the order of their slots
  std::size_t piece_items_ = 1;
  bool failed_ = false;
};

}  // namespace kestrel::data
