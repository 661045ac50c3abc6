/*
 * Reads and writes integers byte by byte through shifts, so the result depends on neither the
 * host's byte order nor the pointer's alignment.
 */
#pragma once

#include <cstdint>

// Little-endian integers of the file formats.
namespace kestrel::data {

[[nodiscard]] inline std::uint32_t get32(const std::uint8_t* p) {
  // Each byte is widened first: shifted as a promoted int, a high top byte would not fit.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
[[nodiscard]] inline std::uint64_t get64(const std::uint8_t* p) {
  return std::uint64_t{get32(p)} | std::uint64_t{get32(p + 4)} << 32;
}
inline void put64(std::uint8_t* p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace kestrel::data
