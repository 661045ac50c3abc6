#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The format of a data file (doc/file-format.md): its header, its slots of two copies,
// its lock bytes, and the sizes the service reads it in.
namespace kestrel::data {

using RecordNumber = std::uint32_t;

namespace internal {

// Data file format (doc/file-format.md). Never change these constants without a new
// format version.
constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'L', 'D', 'A', 'T'};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint64_t kHeaderSize = 512;  // each of the two header copies
constexpr std::uint64_t kSlotsStart = 2 * kHeaderSize;
constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kBlockSectors = 8;  // cached unit: 4 KiB
constexpr std::uint64_t kBlockBytes = kBlockSectors * kSector;
constexpr std::uint64_t kMaxReadAhead = 32;  // blocks read at once while reading forwards
constexpr std::size_t kBlockLimit = 1024;    // blocks kept: 4 MiB
// The window of records read ahead in key order: it starts small (a positioning reads a
// page of entries) and doubles while the pass goes on, up to what fits in kWindowBytes.
constexpr std::size_t kFirstWindow = 16;
constexpr std::size_t kWindowBytes = std::size_t{4} << 20;
// The window's slots are read in runs of sectors of at most kRunSectors; sectors that
// lie at most kGapSectors apart share a read (reading 8 KiB more costs about what one
// more read does).
constexpr std::uint64_t kRunSectors = 512;
constexpr std::uint64_t kGapSectors = 16;
// Single sectors kept for key order: 4 MiB.
constexpr std::size_t kSectorCache = 8192;
// The rebuild reads the slots in runs of this many sectors (1 MiB).
constexpr std::uint64_t kScanSectors = 2048;

constexpr std::uint8_t kLive = 'L';
constexpr std::uint8_t kFree = 'F';
// A slot holds two copies of its record, each: state, generation, sequence, next free,
// the record, CRC-32C. A write goes to the older copy; the newest intact one counts.
constexpr std::size_t kCopyOverhead = 17;

// Lock bytes lie far beyond any data offset (some network file systems make byte-range
// locks mandatory for I/O).
constexpr std::uint64_t kLockBase = std::uint64_t{1} << 40;
constexpr std::uint64_t kOpenByte = kLockBase;
constexpr std::uint64_t kIoByte = kLockBase + 1;
constexpr std::uint64_t kHoldBase = kLockBase + (std::uint64_t{1} << 32);

// Sequence numbers of a slot's copies compare as serial numbers.
inline bool newer(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}

inline bool all_zero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// Where record n's slot lies: slots of `slot_size` bytes, `per_sector` to a sector, none
// across a sector's end.
inline std::uint64_t slot_offset(RecordNumber n, std::size_t slot_size, std::size_t per_sector) {
  const std::uint64_t i = n - 1;
  return kSlotsStart + (i / per_sector) * kSector + (i % per_sector) * slot_size;
}

// One slot as read: its newest intact copy.
struct SlotCopy {
  std::uint8_t state = 0;  // kLive, kFree, or 0: never (completely) written
  std::uint32_t generation = 0;
  std::uint32_t seq = 0;
  std::uint32_t next = 0;
  const std::uint8_t* record = nullptr;
  int copy = -1;  // the copy it came from; -1 when none is intact
};

// Reads the slot at `s` (two copies of `copy_size` bytes). False when neither copy is
// intact although the slot was written (not all zeros); *v is then empty.
bool decode_slot(const std::uint8_t* s, std::size_t copy_size, SlotCopy* v);

// The sequence number of the copy written after one of `seq` (0 is never used).
inline std::uint32_t next_seq(std::uint32_t seq) {
  return seq + 1 == 0 ? 1 : seq + 1;
}

// Writes one copy of a slot at `c` (`copy_size` bytes): state, generation, sequence,
// next free slot, the record (none: zeros) and the checksum.
void encode_copy(std::uint8_t* c, std::size_t copy_size, std::uint8_t state,
                 std::uint32_t generation, std::uint32_t seq, std::uint32_t next,
                 const std::uint8_t* record);

}  // namespace internal

// A data file's identity (from its header) and state (from its first key file): its
// change counter, the slots it has, the records among them, its first free slot.
struct FileState {
  std::uint64_t file_id = 0;
  std::uint64_t counter = 0;
  std::uint32_t slot_count = 0;
  std::uint32_t live_count = 0;
  std::uint32_t free_head = 0;
};

// The geometry of the slots of a data file with records of `record_size` bytes: each
// slot two copies, as many slots to a sector as fit, none across a sector's end.
struct SlotGeometry {
  explicit SlotGeometry(std::size_t record_bytes)
      : record_size(record_bytes),
        copy_size(record_bytes + internal::kCopyOverhead),
        slot_size(2 * copy_size),
        per_sector(internal::kSector / slot_size) {}

  // Where slot n lies in the file, its sector among the slot sectors, and where it lies
  // within that sector.
  [[nodiscard]] std::uint64_t offset(RecordNumber n) const {
    return internal::slot_offset(n, slot_size, per_sector);
  }
  [[nodiscard]] std::uint64_t sector(RecordNumber n) const { return (n - 1) / per_sector; }
  [[nodiscard]] std::uint64_t in_sector(RecordNumber n) const {
    return (n - 1) % per_sector * slot_size;
  }
  // The bytes of the sectors that `count` slots take.
  [[nodiscard]] std::uint64_t bytes(std::uint64_t count) const {
    return (count + per_sector - 1) / per_sector * internal::kSector;
  }

  std::size_t record_size;
  std::size_t copy_size;
  std::size_t slot_size;
  std::size_t per_sector;
};

}  // namespace kestrel::data
