// Rebuilding the key files from the data records.
#include <cstring>

#include "data/bytes.h"
#include "data/crc32c.h"
#include "data/file_internals.h"
#include "data/journal.h"

namespace kestrel::data {

using namespace internal;

// ---- rebuilding the keys -----------------------------------------------------------------

void IndexedFile::rebuild_keys() {
  ensure_open("BUILD");
  os_error_ = 0;
  if (!exclusive_) halt(kExclusiveRequired);
  if (read_only_) halt(kAccessDenied);
  IoLock lock(*this, LockKind::kExclusive);
  int os = 0;
  const int hc = read_header(&os);
  if (hc != kOk) halt(hc, os);
  drop_blocks();
  // The key files in place stop counting before the data file changes below, so that a
  // rebuild cut short leaves keys that ask for another rebuild.
  if (!keys_.empty() && keys_[0]->is_open()) {
    KeyFile::Header h = keys_[0]->disk_header();
    h.busy = KeyFile::kDamaged;
    keys_[0]->write_header(h);
    const OsError ke = keys_[0]->sync();
    if (!ke.ok()) halt(kIoError, ke.code);
  }
  // The state in the key files may be lost or behind: every slot the file holds counts.
  std::uint64_t size = 0;
  const OsError se = env_.file_size(fd_, &size);
  if (!se.ok()) halt(kIoError, se.code);
  const std::uint64_t area = size > kSlotsStart ? size - kSlotsStart : 0;
  const std::uint64_t slots = area / kSector * per_sector_ +
                              std::min<std::uint64_t>(area % kSector / slot_size_, per_sector_);
  header_.slot_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(slots, UINT32_MAX - 1));

  // Every slot once, in blocks: live records are kept; free, never written and torn
  // slots (an append or rewrite that a crash interrupted) become free.
  std::vector<std::vector<std::uint8_t>> entries(keys_.size());
  std::vector<RecordNumber> free_slots;
  std::uint32_t live_count = 0;
  RecordNumber last_used = 0;
  std::vector<std::uint8_t> rec(decl_.record_size);
  std::vector<std::uint8_t> e;
  std::vector<std::uint32_t> free_next;
  for (RecordNumber n = 1; n <= header_.slot_count; ++n) {
    SlotView v;
    const bool intact = decode_slot(cached_slot(n), copy_size_, &v);
    if (intact && v.state == kLive) {
      ++live_count;
      last_used = n;
      std::memcpy(rec.data(), v.record, decl_.record_size);
      for (std::size_t k = 0; k < keys_.size(); ++k) {
        e.assign(decl_.key_length(k) + 4, 0);
        make_entry(k, rec.data(), n, e.data());
        entries[k].insert(entries[k].end(), e.begin(), e.end());
      }
    } else {
      free_slots.push_back(n);
      free_next.push_back(intact && v.state == kFree ? v.next : UINT32_MAX);
    }
    if (blocks_.size() > 2) drop_blocks();
  }
  drop_blocks();
  // Trailing free slots are cut off; the others form the free list, lowest first.
  while (!free_slots.empty() && free_slots.back() > last_used)
    free_slots.pop_back();
  RecordNumber head = 0;
  for (std::size_t i = free_slots.size(); i-- > 0;) {
    // Only slots whose free copy does not already link to the next one are written.
    if (free_next[i] != head) put_slot(prepare_slot(free_slots[i], kFree, head, nullptr, false));
    head = free_slots[i];
  }
  header_.slot_count = last_used;
  header_.live_count = live_count;
  header_.free_head = head;
  header_.counter = new_counter(header_.counter);
  sync_data();
  const OsError te =
      env_.truncate(fd_, last_used == 0 ? kSlotsStart : slot_offset(last_used) + slot_size_);
  (void)te;  // space beyond the last slot is only reclaimed; a failure changes nothing
  allocated_ = 0;

  for (auto& k : keys_)
    k->close();
  keys_.clear();
  for (std::size_t k = 0; k < decl_.keys.size(); ++k) {
    const std::size_t len = decl_.key_length(k) + 4;
    std::vector<std::uint8_t>& all = entries[k];
    const std::size_t count = all.size() / len;
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return std::memcmp(all.data() + std::size_t{a} * len, all.data() + std::size_t{b} * len,
                         len) < 0;
    });
    std::vector<std::uint8_t> sorted(all.size());
    for (std::size_t i = 0; i < count; ++i) {
      std::memcpy(sorted.data() + i * len, all.data() + std::size_t{order[i]} * len, len);
    }
    std::vector<std::uint8_t>().swap(all);
    KeyFile::Header kh;
    kh.signature = decl_.key_signature(k);
    kh.file_id = header_.file_id;
    kh.counter = header_.counter;
    kh.clean = true;
    if (k == 0) {
      kh.slot_count = header_.slot_count;
      kh.live_count = header_.live_count;
      kh.free_head = header_.free_head;
    }
    const std::string work = service_.path(std::string(base_of(name_)) + ".IXT");
    OsError be = KeyFile::build(env_, work, decl_.key_length(k), kh, sorted);
    if (be.ok()) be = env_.rename(work, key_path(k));
    if (!be.ok()) halt(kIoError, be.code);
    auto kf = make_key(k);
    int kos = 0;
    const int kc = kf->open(&kos);
    if (kc != kOk) halt(kc, kos);
    keys_.push_back(std::move(kf));
  }
  keys_usable_ = true;
  load_state();
  snapshot_valid_ = true;
  error_ = kOk;
}

}  // namespace kestrel::data
