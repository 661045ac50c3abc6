/*
 * Computes CRC-32C either eight bytes a step through tables built at compile time or with the
 * processor's CRC instruction, with equal results. On x86-64 a flag set at program start picks the
 * way; elsewhere the tables do all the work. Both take and return the finished checksum, so input
 * can arrive in pieces.
 */
#include "data/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace kestrel::data {
namespace {

// Slicing-by-8 tables of the reflected polynomial 0x82F63B78.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[0][i] = c;
  }
  // t[s][i] carries t[0][i] on through s zero bytes, so a byte can be looked up by how many follow
  // it.
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t s = 1; s < 8; ++s)
      t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

std::uint32_t crc32c_portable(const void* data, std::size_t n, std::uint32_t crc) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Undoes the inversion of the previous result so the sum continues; with n 0 the two inversions
  // cancel and crc comes back unchanged.
  std::uint32_t c = ~crc;
  while (n >= 8) {
    const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                  std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    // p[0] has seven bytes after it in the block, hence table 7; p[7] has none, hence table 0.
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0)
    c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return ~c;
}

#if defined(__x86_64__)
namespace {

// The same polynomial with the SSE 4.2 instruction, where the processor has it.
__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse42(const void* data, std::size_t n,
                                                             std::uint32_t crc) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint64_t c = ~crc;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
    p += 8;
    n -= 8;
  }
  // The tail (a slot's copy ends four bytes past a whole word) a word of four, two and
  // one at a time.
  auto c32 = static_cast<std::uint32_t>(c);
  // n is below 8 here and its bits spell the tail: 13 bytes are one eight-byte word, then 5 = 4 +
  // 1.
  if ((n & 4) != 0) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    c32 = _mm_crc32_u32(c32, word);
    p += 4;
  }
  if ((n & 2) != 0) {
    std::uint16_t half;
    std::memcpy(&half, p, 2);
    c32 = _mm_crc32_u16(c32, half);
    p += 2;
  }
  if ((n & 1) != 0) c32 = _mm_crc32_u8(c32, *p);
  return ~c32;
}

const bool kHaveSse42 = __builtin_cpu_supports("sse4.2");

}  // namespace

std::uint32_t crc32c(const void* data, std::size_t n, std::uint32_t crc) {
  return kHaveSse42 ? crc32c_sse42(data, n, crc) : crc32c_portable(data, n, crc);
}
#else
std::uint32_t crc32c(const void* data, std::size_t n, std::uint32_t crc) {
  return crc32c_portable(data, n, crc);
}
#endif

}  // namespace kestrel::data
