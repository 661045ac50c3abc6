#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kestrel::data::internal {

// A stable sort of n items by bits [low, high) of key(item), least significant digit
// first, 11 bits a pass, moving them between `items` and `space` (room for n). Passes over
// a digit in which no two items differ are left out. Returns where the sorted items lie:
// `items` or `space`.
template <typename T, typename Key>
T* radix_sort_bits(T* items, T* space, std::size_t n, unsigned low, unsigned high, Key key) {
  if (n == 0) return items;
  const std::uint64_t first = key(items[0]);
  std::uint64_t differ = 0;  // the bits in which some item's key differs from the first's
  for (std::size_t i = 0; i < n; ++i)
    differ |= key(items[i]) ^ first;
  T* from = items;
  T* to = space;
  for (unsigned shift = low; shift < high; shift += 11) {
    if (((differ >> shift) & 2047) == 0) continue;  // every item has the same digit
    std::array<std::uint32_t, 2048> count{};
    for (std::size_t i = 0; i < n; ++i)
      ++count[(key(from[i]) >> shift) & 2047];
    std::uint32_t sum = 0;
    for (std::uint32_t& c : count) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i)
      to[count[(key(from[i]) >> shift) & 2047]++] = from[i];
    std::swap(from, to);
  }
  return from;
}

}  // namespace kestrel::data::internal
