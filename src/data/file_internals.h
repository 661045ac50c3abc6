#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "data/indexed_file.h"

// The layout of a data file and the pieces that the parts of the indexed-file service
// share (opening, slots, changes, the rebuild); for the service's own files only.
namespace kestrel::data::internal {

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

// Bytes of key entries (with what sorting them takes) that a rebuild keeps in memory;
// beyond it they go to sorted runs in a work file that are merged into the new key
// files. Tests lower it to cross several runs.
inline std::size_t rebuild_sort_budget = std::size_t{4} << 20;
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

constexpr auto kPoll = std::chrono::milliseconds(50);

inline std::uint64_t random64() {
  std::random_device rd;
  return (std::uint64_t{rd()} << 32) ^ rd() ^ 0x4B45535452454Cull;
}

inline std::uint64_t new_file_id() {
  return random64();
}

// The change counter of a new set of key files: random, so that a key file left from
// an earlier set never matches the counter of a later one. The low half leaves room to
// count changes.
inline std::uint64_t new_counter(std::uint64_t old) {
  for (;;) {
    const std::uint64_t c = random64() & ~std::uint64_t{0xFFFFFFFF};
    if (c != (old & ~std::uint64_t{0xFFFFFFFF}) && c != 0) return c;
  }
}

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

// The base name (without extension) and the extension of a file name.
inline std::string_view base_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}
inline std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace kestrel::data::internal

namespace kestrel::data {

// One slot as read: its newest intact copy.
struct IndexedFile::SlotView : internal::SlotCopy {};

// Records read ahead in key order: the entries that follow the cursor, each with its
// record as the file held it when the window was filled, under the I/O lock at the
// change counter seen then. Damage is kept with the entry and reported when the pass
// reaches it, as a read of that record alone would. Per entry it holds the entry, the
// record, its version (8 bytes) and 8 bytes of its place in file order; kWindowBytes
// bounds the whole.
struct IndexedFile::KeyWindow {
  struct Version {
    std::uint32_t seq = 0;
    std::uint32_t generation = 0;
  };
  std::vector<std::uint8_t> entries;  // entry_length bytes per entry, in key order
  std::vector<Version> versions;
  // record_size bytes per entry, in words: while the window is filled, its first words
  // are the space the sorting takes.
  std::vector<std::uint64_t> records;
  // Entries found damaged (their index, the halt), by index.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> damage;
  std::size_t count = 0;  // entries held
  std::size_t next = 0;   // the next entry to hand out
  bool forward = true;
  bool at_end = false;  // the key ends after the last entry
  std::size_t want = internal::kFirstWindow;
  // Where the last entry lies in the key file: the hint of the cursor that the next fill
  // goes on from (the other entries' cursors go by their entries alone).
  std::uint32_t last_page = 0;
  std::uint16_t last_index = 0;
  std::uint64_t last_epoch = 0;
  // The entries in file order (record number, index), and one run of sectors.
  std::vector<std::uint64_t> order;
  std::vector<std::uint8_t> run;
};

// A new copy of a slot, ready to be written.
struct IndexedFile::SlotWrite {
  RecordNumber n = 0;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t seq = 0;
  std::uint32_t generation = 0;
};

// The short per-operation lock: shared for reading, exclusive for writing.
class IndexedFile::IoLock {
 public:
  IoLock(IndexedFile& f, LockKind kind) : f_(f) {
    if (f_.env_.lock_wait(f_.fd_, kind, internal::kIoByte, 1) != LockResult::kGranted) {
      f_.halt(kSharingViolation, errno);
    }
    f_.io_kind_ = kind;
  }
  ~IoLock() { f_.env_.unlock(f_.fd_, internal::kIoByte, 1); }
  IoLock(const IoLock&) = delete;
  IoLock& operator=(const IoLock&) = delete;

 private:
  IndexedFile& f_;
};

}  // namespace kestrel::data
