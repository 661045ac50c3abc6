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
constexpr std::uint64_t kMaxReadAhead = 8;  // blocks read at once while reading forwards
constexpr std::size_t kBlockLimit = 1024;   // blocks kept: 4 MiB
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
struct IndexedFile::SlotView {
  std::uint8_t state = 0;  // kLive, kFree, or 0: never (completely) written
  std::uint32_t generation = 0;
  std::uint32_t seq = 0;
  std::uint32_t next = 0;
  const std::uint8_t* record = nullptr;
  int copy = -1;  // the copy it came from; -1 when none is intact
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
