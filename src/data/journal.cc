#include "data/journal.h"

#include <cstring>

#include "data/bytes.h"
#include "data/crc32c.h"

namespace kestrel::data {
namespace {

// Journal format (never change these constants without a new format version):
//   "KSTRLJNL", u32 version, u32 item count, u64 file id, u64 base counter, u32 slot,
//   u32 slot sequence, u32 whole length; items: u32 key, u32 length, u64 offset, bytes;
//   u32 CRC-32C of everything before it.
constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'L', 'J', 'N', 'L'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kItemHead = 16;
constexpr std::size_t kMaxLength = std::size_t{64} << 20;

}  // namespace

void encode_journal(const Journal& j, std::vector<std::uint8_t>* out) {
  std::size_t total = kJournalHead + 4;
  for (const JournalItem& it : j.items)
    total += kItemHead + it.bytes.size();
  out->assign(total, 0);
  std::uint8_t* p = out->data();
  std::memcpy(p, kMagic, 8);
  put32(p + 8, kVersion);
  put32(p + 12, static_cast<std::uint32_t>(j.items.size()));
  put64(p + 16, j.file_id);
  put64(p + 24, j.base_counter);
  put32(p + 32, j.slot);
  put32(p + 36, j.slot_seq);
  put32(p + 40, static_cast<std::uint32_t>(total));
  std::size_t at = kJournalHead;
  for (const JournalItem& it : j.items) {
    put32(p + at, it.key);
    put32(p + at + 4, static_cast<std::uint32_t>(it.bytes.size()));
    put64(p + at + 8, it.offset);
    std::memcpy(p + at + kItemHead, it.bytes.data(), it.bytes.size());
    at += kItemHead + it.bytes.size();
  }
  put32(p + at, crc32c(p, at));
}

std::size_t journal_length(const std::uint8_t* head) {
  if (std::memcmp(head, kMagic, 8) != 0 || get32(head + 8) != kVersion) return 0;
  const std::size_t n = get32(head + 40);
  return n >= kJournalHead + 4 && n <= kMaxLength ? n : 0;
}

bool decode_journal(const std::uint8_t* p, std::size_t n, Journal* out) {
  if (n < kJournalHead + 4 || journal_length(p) != n) return false;
  if (get32(p + n - 4) != crc32c(p, n - 4)) return false;
  out->file_id = get64(p + 16);
  out->base_counter = get64(p + 24);
  out->slot = get32(p + 32);
  out->slot_seq = get32(p + 36);
  out->items.clear();
  const std::uint32_t count = get32(p + 12);
  std::size_t at = kJournalHead;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + kItemHead > n - 4) return false;
    JournalItem it;
    it.key = get32(p + at);
    const std::size_t len = get32(p + at + 4);
    it.offset = get64(p + at + 8);
    if (len > n - 4 - at - kItemHead) return false;
    it.bytes = {p + at + kItemHead, len};
    out->items.push_back(it);
    at += kItemHead + len;
  }
  return at == n - 4;
}

}  // namespace kestrel::data
