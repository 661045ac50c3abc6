/*
 * Checks crc32c against a fixed value and against crc32c_portable, on a short string, on empty
 * input and on pseudo-random buffers taken whole and in two pieces.
 */
#include "data/crc32c.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kestrel::data {
namespace {

TEST(Crc32c, MatchesTheCheckValueAndThePortableForm) {
  EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
  EXPECT_EQ(crc32c_portable("123456789", 9), 0xE3069283u);
  EXPECT_EQ(crc32c("", 0), 0u);
  std::mt19937 rng(3);
  // With n = 1 the split is 0 and 1 bytes, so the CRC of an empty piece must also work as a start
  // value.
  for (std::size_t n : {1u, 7u, 8u, 9u, 31u, 40u, 44u, 45u, 46u, 59u, 4092u}) {
    std::vector<std::uint8_t> b(n);
    for (auto& x : b)
      x = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(crc32c(b.data(), n), crc32c_portable(b.data(), n)) << n;
    // Continuing a CRC over two pieces gives that of the whole.
    EXPECT_EQ(crc32c(b.data() + n / 2, n - n / 2, crc32c(b.data(), n / 2)), crc32c(b.data(), n))
        << n;
  }
}

}  // namespace
}  // namespace kestrel::data
