#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "data/format.h"
#include "data/key_entry.h"
#include "data/key_file.h"
#include "data/key_pass.h"
#include "data/layout.h"
#include "platform/env.h"

// Records read ahead in key order: the entries that follow a cursor in one key, each with
// its record as the file held it when the window was filled (under the I/O lock, at the
// change counter seen then). The slots are read in file order, in few large reads. The
// window starts small (a positioning reads a page of entries) and doubles while the pass
// goes on, up to what fits in kWindowBytes; a window whose records lie all over the file
// takes at once as many as it may. Damage is kept with the entry and handed out when the
// pass reaches it, as a read of that record alone would meet it. The window never reads
// the file itself: a SlotSource does, and halts for reads the host refuses.
//
// A pass whose windows' records lie all over the file reads the data file once instead,
// into a KeyPass, and its windows take their records from the pass's runs while the
// change counter stays the one it was read at; dropping the window drops the pass, and
// the window goes on from the current entry as it always did. An entry whose record the
// runs do not give is looked up in its slot, where the damage is found that the
// window would have found. Short passes and passes over records in key order (each
// window reading its own part of the file) never start one.
namespace kestrel::data {

namespace internal {
// The bytes of a key-order window (kWindowBytes); tests lower it to cross windows.
inline std::size_t key_window_bytes = kWindowBytes;
}  // namespace internal

// What a scan of every slot found in one: an intact slot (its newest copy), one whose
// copies are both broken, or one that the file's end cuts short.
enum class SlotFound { kIntact, kBroken, kCutShort };
using SlotVisit = std::function<void(RecordNumber, SlotFound, const internal::SlotCopy&)>;

// Where the window's slots come from.
class SlotSource {
 public:
  virtual ~SlotSource() = default;
  // Slot sector s alone (kept for the next positioning); its bytes in *len (fewer than a
  // sector at the end of the file).
  virtual const std::uint8_t* sector(std::uint64_t s, std::size_t* len) = 0;
  // Sectors [from, to) into out; the bytes the file held of them.
  virtual std::size_t read_sectors(std::uint64_t from, std::uint64_t to, std::uint8_t* out) = 0;
  // Slots 1 to `count` once each, in file order, in large reads of the file.
  virtual void scan(std::uint32_t count, const SlotVisit& visit) = 0;
};

class KeyWindow {
 public:
  // What a fill reads from: the key and its file, the slots, the slots there are and
  // the records they hold, the change counter they were read at, and the host, for a
  // pass's work file.
  struct Source {
    const FileDecl& decl;
    std::size_t key;
    KeyFile& keys;
    const SlotGeometry& geometry;
    std::uint32_t slot_count;
    SlotSource& slots;
    std::uint32_t live_count;
    std::uint64_t counter;
    Env& env;
  };

  // One record handed out: its bytes and version (its entry: taken_cursor).
  struct Item {
    const std::uint8_t* record = nullptr;
    RecordNumber n = 0;
    std::uint32_t seq = 0;
    std::uint32_t generation = 0;
    int damage = 0;  // kInvalidDataFile or kInvalidKeyFile: the entry is damaged
  };

  enum class Take {
    kNone,    // nothing more read ahead in that direction: fill the window
    kEnd,     // the key ends
    kRecord,  // *item is the next record (or, with item->damage set, the damage met)
  };

  // The next record in the direction of the pass (the step of every record of a pass,
  // so kept here, where it is inlined).
  Take take(bool forward, std::size_t entry_length, std::size_t record_size, Item* item) {
    if (forward_ != forward || count_ == 0) return Take::kNone;
    if (next_ >= count_) return at_end_ ? Take::kEnd : Take::kNone;
    // Damage is found by index: the pass stops at the first damaged entry it reaches.
    if (!damage_.empty() && damage_.front().first == next_) {
      item->damage = damage_.front().second;
      return Take::kRecord;
    }
    const std::uint8_t* e = entries_.data() + next_ * entry_length;
    item->record = reinterpret_cast<const std::uint8_t*>(records_.data()) + next_ * record_size;
    item->n = entry_record(e + entry_length - 4);
    item->seq = versions_[next_].seq;
    item->generation = versions_[next_].generation;
    item->damage = 0;
    taken_ = next_++;
    taken_last_ = next_ == count_;
    return Take::kRecord;
  }
  // The cursor at the entry of the record taken last, until the next fill (a drop keeps
  // it): its entry, and where it lies in the key file, a hint known for the window's last
  // entry only (else 0). A pass asks for it only where it leaves the window, so that
  // taking a record copies no entry.
  void taken_cursor(std::size_t entry_length, KeyFile::Cursor* c) const;

  // Fills the window with the entries from `first` on (the cursor at the first of them;
  // nullptr when the key has none in that direction) and their records. Every reused
  // vector keeps its room.
  void fill(const Source& s, KeyFile::Cursor* first, bool forward);

  // Forgets the entries and any pass through a work file (the cursor moved past them,
  // or the file changed).
  void drop();
  // The next fill starts small again (a new pass).
  void restart() { want_ = internal::kFirstWindow; }

  // Bytes held in memory; bounded by kWindowBytes, whatever the file size (a pass's
  // buffers, bounded too, are not counted).
  [[nodiscard]] std::size_t bytes() const;

 private:
  struct Version {
    std::uint32_t seq = 0;
    std::uint32_t generation = 0;
  };

  // The entries in file order; the sectors of the run that begins at entry i of that
  // order (the entry after the run returned); the bytes all runs read.
  void order(const Source& s);
  // order_ sorted through a table of its record numbers, when they lie close together;
  // false when they do not.
  bool sort_dense();
  std::size_t run(const Source& s, std::size_t i, std::uint64_t* from, std::uint64_t* to) const;
  [[nodiscard]] std::uint64_t reads(const Source& s) const;
  void read_slots(const Source& s);
  // Entry k's record from slot n, whose bytes lie at `at` of `bytes` (`got` of them read),
  // or its damage.
  void check(const Source& s, std::size_t k, RecordNumber n, const std::uint8_t* bytes,
             std::size_t got, std::size_t at);
  void damaged(std::size_t k, int code);
  // Room for the records and versions of the entries.
  void make_room(const Source& s);
  // A pass through a work file, from the first entry of the window on (the window would
  // read `window_reads` bytes itself); false when none starts. Its records into the
  // window; false when its work file failed.
  bool start_pass(const Source& s, std::size_t want, std::size_t most, std::uint64_t window_reads);
  bool serve(const Source& s);

  std::vector<std::uint8_t> entries_;  // entry_length bytes per entry, in key order
  std::vector<Version> versions_;
  // record_size bytes per entry, in words: while the window is filled, its first words
  // are the space the sorting takes.
  std::vector<std::uint64_t> records_;
  // Entries found damaged (their index, the halt), by index.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> damage_;
  std::size_t count_ = 0;    // entries held
  std::size_t next_ = 0;     // the next entry to hand out
  std::size_t taken_ = 0;    // the entry handed out last
  bool taken_last_ = false;  // and whether it was the window's last
  bool forward_ = true;
  bool at_end_ = false;  // the key ends after the last entry
  std::size_t want_ = internal::kFirstWindow;
  // Where the last entry lies in the key file: the hint of the cursor that the next fill
  // goes on from (the other entries' cursors go by their entries alone).
  std::uint32_t last_page_ = 0;
  std::uint16_t last_index_ = 0;
  std::uint64_t last_epoch_ = 0;
  // The entries in file order (record number << 32 | index), one run of sectors, and an
  // entry made from a record to check it.
  std::vector<std::uint64_t> order_;
  std::vector<std::uint32_t> places_;  // an entry's index by record number, while sorting
  std::vector<std::uint8_t> run_;
  std::vector<std::uint8_t> check_;
  std::unique_ptr<KeyPass> pass_;
};

}  // namespace kestrel::data
