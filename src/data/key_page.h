#pragma once

#include <cstdint>
#include <cstring>

#include "data/bytes.h"
#include "data/key_file.h"

// The pages of a key file, shared by the B+tree and the builder of new key files; for
// the service's own files only.
namespace kestrel::data {
namespace key_page {

// Key file format (never change these constants without a new format version):
//   page 0  header: "KSTRLKEY", u32 version, u32 page size, u32 key length, u32 0,
//           u64 layout signature, u64 data file id, u64 change counter, u32 clean,
//           u32 root page, u32 page count, u32 busy, u32 slot count, u32 record count,
//           u32 first free slot, u32 CRC-32C of bytes 0-75
//   page n  u32 CRC-32C of bytes 4-4095, u8 type (1 leaf, 2 inner), u8 0, u16 count,
//           u32 next leaf, u32 previous leaf, then the payload: a leaf holds `count`
//           entries; an inner page holds child 0 and `count` pairs (separator entry,
//           child), where every entry of child i+1 is >= separator i.
inline constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'L', 'K', 'E', 'Y'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kPayload = 16;
inline constexpr std::uint8_t kLeaf = 1;
inline constexpr std::uint8_t kInner = 2;

// Position of the first entry of a leaf that is >= e (or > e when strict).
inline int leaf_search(const std::uint8_t* base, int count, std::size_t len, const std::uint8_t* e,
                       bool strict) {
  int lo = 0, hi = count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int c = std::memcmp(base + static_cast<std::size_t>(mid) * len, e, len);
    if (c < 0 || (strict && c == 0)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace key_page

struct KeyFile::Page {
  std::uint8_t b[KeyFile::kPageSize];
  std::uint8_t type() const { return b[4]; }
  int count() const { return b[6] | b[7] << 8; }
  void set_count(int n) {
    b[6] = static_cast<std::uint8_t>(n);
    b[7] = static_cast<std::uint8_t>(n >> 8);
  }
  std::uint32_t next() const { return get32(b + 8); }
  std::uint32_t prev() const { return get32(b + 12); }
  void set_next(std::uint32_t v) { put32(b + 8, v); }
  void set_prev(std::uint32_t v) { put32(b + 12, v); }
  void init(std::uint8_t t) {
    std::memset(b, 0, KeyFile::kPageSize);
    b[4] = t;
  }
};

}  // namespace kestrel::data
