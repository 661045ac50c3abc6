// Writing a complete new key file from sorted entries (creating and rebuilding).
#include <memory>

#include "data/crc32c.h"
#include "data/key_page.h"

namespace kestrel::data {

using namespace key_page;

OsError KeyFile::build(Env& env, const std::string& path, std::size_t key_length,
                       const Header& header, const std::vector<std::uint8_t>& entries,
                       int fill_percent) {
  const std::size_t len = key_length + 4;
  const auto leaf_cap = (kPageSize - kPayload) / len;
  const auto inner_cap = (kPageSize - kPayload - 4) / (len + 4);
  const std::size_t n = entries.size() / len;
  // Entries per leaf and separators per inner page: a share of the capacity, so that the
  // first inserts after a rebuild find room instead of splitting every page they reach.
  const auto percent = static_cast<std::size_t>(std::clamp(fill_percent, 1, 100));
  const std::size_t leaf_fill = std::max<std::size_t>(1, leaf_cap * percent / 100);
  const std::size_t inner_fill = std::max<std::size_t>(1, inner_cap * percent / 100);

  (void)env.remove(path);
  const int fd = env.open(path, true, nullptr);
  if (fd < 0) return {-fd};

  std::vector<std::uint8_t> out;  // pages waiting to be written, from page `flushed`
  std::uint32_t next_page = 1;
  std::uint32_t flushed = 1;
  OsError err;
  const auto flush = [&] {
    if (!out.empty() && err.ok())
      err = env.pwrite(fd, out.data(), out.size(), std::uint64_t{flushed} * kPageSize);
    flushed = next_page;
    out.clear();
  };
  const auto emit = [&](Page& p) {
    put32(p.b, crc32c(p.b + 4, kPageSize - 4));
    out.insert(out.end(), p.b, p.b + kPageSize);
    ++next_page;
    if (out.size() >= 256 * kPageSize) flush();
  };

  // Level 0: the leaves, linked both ways. Each node is remembered with its first entry.
  std::vector<std::pair<std::size_t, std::uint32_t>> level;  // (first entry index, page)
  auto page = std::make_unique<Page>();
  const std::size_t leaves = (n + leaf_fill - 1) / leaf_fill;
  for (std::size_t i = 0; i < leaves; ++i) {
    const std::size_t first = i * leaf_fill;
    const std::size_t count = std::min(leaf_fill, n - first);
    page->init(kLeaf);
    std::memcpy(page->b + kPayload, entries.data() + first * len, count * len);
    page->set_count(static_cast<int>(count));
    page->set_prev(i == 0 ? 0 : next_page - 1);
    page->set_next(i + 1 < leaves ? next_page + 1 : 0);
    level.emplace_back(first, next_page);
    emit(*page);
  }
  // Inner levels until one node is left.
  while (level.size() > 1) {
    std::vector<std::pair<std::size_t, std::uint32_t>> upper;
    for (std::size_t i = 0; i < level.size(); i += inner_fill + 1) {
      const std::size_t count = std::min(inner_fill + 1, level.size() - i);
      page->init(kInner);
      put32(page->b + kPayload, level[i].second);
      for (std::size_t k = 1; k < count; ++k) {
        std::uint8_t* pair = page->b + kPayload + 4 + (k - 1) * (len + 4);
        std::memcpy(pair, entries.data() + level[i + k].first * len, len);
        put32(pair + len, level[i + k].second);
      }
      page->set_count(static_cast<int>(count - 1));
      upper.emplace_back(level[i].first, next_page);
      emit(*page);
    }
    level = std::move(upper);
  }
  flush();

  Header h = header;
  h.root = level.empty() ? 0 : level.front().second;
  h.page_count = next_page;
  std::uint8_t page0[kPageSize];
  encode_header(h, key_length, page0);
  if (err.ok()) err = env.pwrite(fd, page0, kPageSize, 0);
  if (err.ok()) err = env.sync(fd);
  env.close(fd);
  return err;
}

}  // namespace kestrel::data
