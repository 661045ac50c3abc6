#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/format.h"
#include "data/key_window.h"
#include "platform/env.h"

// The slots of an open data file and what is kept of them in memory: blocks of slots
// read ahead (one arena of 4 KiB blocks, filled in the order they are read; reading
// forwards reads more at once), single sectors read for records in key order, and the
// file size last seen. What is cached is valid while the file's change counter stays the
// one seen: the owner drops it when the counter moves. A read or write the host refuses
// and a slot found damaged or cut short throw Halt naming the file.
//
// The store reads and writes through the owner's descriptor and bounds reads by the
// owner's slot count, both given by reference: they are the owner's state, never copied.
namespace kestrel::data {

class SlotStore : public SlotSource {
 public:
  // A new copy of a slot, ready to be written.
  struct Write {
    RecordNumber n = 0;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t seq = 0;
    std::uint32_t generation = 0;
  };

  SlotStore(Env& env, const SlotGeometry& geometry, const int& fd, const std::uint32_t& slot_count,
            const std::string& name);

  // Reads slot n (its newest intact copy), from the blocks read ahead or, fresh, from the
  // file; false for a slot past the end. Damage halts.
  bool read(RecordNumber n, internal::SlotCopy* v, bool fresh);
  // Whether slot n holds a record (from the blocks read ahead).
  bool live(RecordNumber n);
  // Slot n when its block is read ahead already, else nullptr.
  const std::uint8_t* if_cached(RecordNumber n);

  // The write of a new copy of slot n: the older copy is overwritten, so that the last
  // acknowledged version survives a write cut short. A live record written over a slot
  // whose copies are both broken halts (unless it starts a new generation).
  Write prepare(RecordNumber n, std::uint8_t state, std::uint32_t next, const std::uint8_t* record,
                bool new_generation);
  // Writes it, keeping a cached block and sector in step.
  void put(const Write& w);
  // Makes the file reach `end`, in zero-filled steps of 64 KiB.
  void preallocate(std::uint64_t end);

  // SlotSource: the sector cache and runs of sectors, for the key-order window.
  const std::uint8_t* sector(std::uint64_t s, std::size_t* len) override;
  std::size_t read_sectors(std::uint64_t from, std::uint64_t to, std::uint8_t* out) override;
  // Every slot up to `count`, in reads of kScanSectors (for a rebuild and a key pass).
  void scan(std::uint32_t count, const SlotVisit& visit) override;

  // Drops the blocks and sectors (the file changed).
  void drop();
  // Drops them and forgets the file size and the read-ahead pace (another file, or the
  // files changed in a way this store did not see).
  void forget();
  // Bytes held in memory: bounded, whatever the file size.
  [[nodiscard]] std::size_t bytes() const;

 private:
  [[noreturn]] void halt(int code, int os = 0) const;
  // Where slot n lies among the cached blocks: the block and the offset within it.
  void place(RecordNumber n, std::uint64_t* block, std::uint64_t* at) const;
  const std::uint8_t* cached(RecordNumber n);
  // A free place in the arena for `count` consecutive blocks (dropping every block when
  // there is none).
  std::uint32_t arena_take(std::uint32_t count);

  Env& env_;
  const SlotGeometry& g_;
  const int& fd_;
  const std::uint32_t& slot_count_;
  const std::string& name_;
  std::uint64_t allocated_ = 0;  // file size last seen: slots below it exist on disk

  std::unique_ptr<std::uint8_t[]> arena_;
  std::vector<std::uint32_t> arena_len_;  // bytes of each arena block that the file held
  std::uint32_t arena_used_ = 0;
  std::unordered_map<std::uint64_t, std::uint32_t> blocks_;  // block -> arena index
  std::uint64_t last_miss_ = UINT64_MAX - 1;                 // the block last read from the file
  std::uint64_t read_ahead_ = 1;                             // blocks read at the last miss
  std::uint64_t memo_block_ = UINT64_MAX;  // the block last looked up, and its bytes
  const std::uint8_t* memo_bytes_ = nullptr;
  std::uint32_t memo_len_ = 0;
  // Sector s lives at place s % kSectorCache, whose tag says which sector it holds (0:
  // none, else s + 1).
  std::unique_ptr<std::uint8_t[]> sectors_;
  std::vector<std::uint64_t> sector_tag_;
  std::vector<std::uint16_t> sector_len_;  // bytes of the sector that the file held
  std::vector<std::uint8_t> fresh_;        // a slot read fresh
};

}  // namespace kestrel::data
