#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data/format.h"
#include "data/layout.h"

// A key entry: the key value of a record, ordered bytewise, then its record number,
// big-endian, so that entries of equal key values are ordered by record number.
namespace kestrel::data {

// The entry of record n in key `key` (key_length(key) + 4 bytes at out).
inline void make_entry(const FileDecl& decl, std::size_t key, const std::uint8_t* record,
                       RecordNumber n, std::uint8_t* out) {
  const FieldDecl& field = decl.fields[decl.keys[key].field];
  if (field.type == FieldType::kLong) {
    // The key value and the record number as one word, written at once: the passes in
    // key order compare the entry as one word right after making it, and a word read
    // back from narrower writes waits for them to reach the cache.
    const std::uint32_t v = long_key_word(record + field.offset);
    std::uint64_t word = std::uint64_t{v} << 32 | n;  // big-endian: byte order is key order
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(out, &word, 8);
    return;
  }
  decl.key_value(key, record, out);
  const std::size_t len = decl.key_length(key);
  for (int i = 0; i < 4; ++i)
    out[len + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
}

// The record number that ends an entry, at its last four bytes.
inline RecordNumber entry_record(const std::uint8_t* last4) {
  return RecordNumber{last4[0]} << 24 | RecordNumber{last4[1]} << 16 | RecordNumber{last4[2]} << 8 |
         RecordNumber{last4[3]};
}

// Entries compared bytewise, as memcmp does (their order is the key order); an entry of
// eight bytes, a LONG key's, as one word. The passes in key order compare an entry or two
// per record.
inline int compare_entries(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) {
  if (len == 8) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x == y) return 0;
    if constexpr (std::endian::native == std::endian::little) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    return x < y ? -1 : 1;
  }
  return std::memcmp(a, b, len);
}

}  // namespace kestrel::data
