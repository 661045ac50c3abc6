#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::data {

// CRC-32C (Castagnoli) of n bytes, continuing from crc (0 to start). Part of the file
// formats: slots and key pages carry it.
[[nodiscard]] std::uint32_t crc32c(const void* data, std::size_t n, std::uint32_t crc = 0);
// The table-driven form, used where the processor lacks a CRC instruction.
[[nodiscard]] std::uint32_t crc32c_portable(const void* data, std::size_t n, std::uint32_t crc = 0);

}  // namespace kestrel::data
