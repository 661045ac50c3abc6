#include "data/slot_store.h"

#include <algorithm>
#include <cstring>

#include "data/bytes.h"
#include "data/crc32c.h"
#include "data/error.h"

namespace kestrel::data {

using namespace internal;

// Decodes the two copies of a slot. False when neither copy is intact and the slot is
// not a never-written one (all zeros): damage, or a first write that a power loss cut
// short, which the rebuild that follows a power loss frees.
namespace internal {

bool decode_slot(const std::uint8_t* s, std::size_t copy_size, SlotCopy* v) {
  // The copy that claims the higher sequence number is checked first, so that an intact
  // slot costs one checksum; the other one counts when it is torn.
  const std::uint8_t* c0 = s;
  const std::uint8_t* c1 = s + copy_size;
  const auto plausible = [](const std::uint8_t* c) { return c[0] == kLive || c[0] == kFree; };
  const std::uint8_t* order[2] = {c0, c1};
  if (plausible(c0) && plausible(c1) && newer(get32(c1 + 5), get32(c0 + 5))) {
    order[0] = c1;
    order[1] = c0;
  }
  for (const std::uint8_t* c : order) {
    if (!plausible(c) || get32(c + copy_size - 4) != crc32c(c, copy_size - 4)) continue;
    v->state = c[0];
    v->generation = get32(c + 1);
    v->seq = get32(c + 5);
    v->next = get32(c + 9);
    v->record = c + 13;
    v->copy = c == c0 ? 0 : 1;
    return true;
  }
  *v = SlotCopy{};
  return all_zero(s, 2 * copy_size);
}

void encode_copy(std::uint8_t* c, std::size_t copy_size, std::uint8_t state,
                 std::uint32_t generation, std::uint32_t seq, std::uint32_t next,
                 const std::uint8_t* record) {
  c[0] = state;
  put32(c + 1, generation);
  put32(c + 5, seq);
  put32(c + 9, next);
  const std::size_t record_size = copy_size - kCopyOverhead;
  if (record) {
    std::memcpy(c + 13, record, record_size);
  } else {
    std::memset(c + 13, 0, record_size);
  }
  put32(c + copy_size - 4, crc32c(c, copy_size - 4));
}

}  // namespace internal

SlotStore::SlotStore(Env& env, const SlotGeometry& geometry, const int& fd,
                     const std::uint32_t& slot_count, const std::string& name)
    : env_(env), g_(geometry), fd_(fd), slot_count_(slot_count), name_(name) {}

void SlotStore::halt(int code, int os) const {
  throw Halt(name_, code, os);
}

void SlotStore::place(RecordNumber n, std::uint64_t* block, std::uint64_t* at) const {
  // 32-bit arithmetic: record numbers and slots per sector both fit.
  const std::uint32_t i = n - 1;
  const auto per = static_cast<std::uint32_t>(g_.per_sector);
  const std::uint32_t sector = i / per;
  *block = sector / kBlockSectors;
  *at = std::uint64_t{sector % kBlockSectors} * kSector +
        std::uint64_t{i - sector * per} * g_.slot_size;
}

std::uint32_t SlotStore::arena_take(std::uint32_t count) {
  if (!arena_) {
    // Not zero-filled: only the blocks read take memory.
    arena_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockLimit * kBlockBytes);
    arena_len_.assign(kBlockLimit, 0);
  }
  if (arena_used_ + count > kBlockLimit) {
    // Full: the blocks start anew (the records read ahead in key order stay).
    blocks_.clear();
    arena_used_ = 0;
    memo_block_ = UINT64_MAX;
    memo_bytes_ = nullptr;
    memo_len_ = 0;
  }
  const std::uint32_t at = arena_used_;
  arena_used_ += count;
  return at;
}

const std::uint8_t* SlotStore::cached(RecordNumber n) {
  std::uint64_t block = 0, at = 0;
  place(n, &block, &at);
  if (block == memo_block_ && memo_bytes_ != nullptr && at + g_.slot_size <= memo_len_) {
    return memo_bytes_ + at;
  }
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    // Read ahead more while the misses run forwards, one block for a jump; the blocks go
    // straight into the arena, up to the next one that is cached already.
    read_ahead_ = block == last_miss_ + 1 ? std::min(read_ahead_ * 2, kMaxReadAhead) : 1;
    std::uint64_t count = 1;
    while (count < read_ahead_ && !blocks_.contains(block + count))
      ++count;
    const std::uint32_t place = arena_take(static_cast<std::uint32_t>(count));
    last_miss_ = block + count - 1;
    std::size_t got = 0;
    const OsError e = env_.pread(fd_, arena_.get() + std::uint64_t{place} * kBlockBytes,
                                 count * kBlockBytes, kSlotsStart + block * kBlockBytes, &got);
    if (!e.ok()) halt(kIoError, e.code);
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t from = k * kBlockBytes;
      if (from >= got && k > 0) {
        arena_used_ = place + static_cast<std::uint32_t>(k);  // beyond the end of the file
        break;
      }
      arena_len_[place + k] = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(got - std::min<std::uint64_t>(from, got), kBlockBytes));
      blocks_.insert_or_assign(block + k, place + static_cast<std::uint32_t>(k));
    }
    it = blocks_.find(block);
  }
  const std::uint32_t len = arena_len_[it->second];
  if (at + g_.slot_size > len) halt(kInvalidDataFile);  // the file was cut short
  memo_block_ = block;
  memo_bytes_ = arena_.get() + std::uint64_t{it->second} * kBlockBytes;
  memo_len_ = len;
  return memo_bytes_ + at;
}

const std::uint8_t* SlotStore::sector(std::uint64_t s, std::size_t* len) {
  if (!sectors_) {
    sectors_ = std::make_unique_for_overwrite<std::uint8_t[]>(kSectorCache * kSector);
    sector_tag_.assign(kSectorCache, 0);
    sector_len_.assign(kSectorCache, 0);
  }
  const std::size_t place = s % kSectorCache;
  std::uint8_t* bytes = sectors_.get() + place * kSector;
  if (sector_tag_[place] != s + 1) {
    std::size_t got = 0;
    const OsError e = env_.pread(fd_, bytes, kSector, kSlotsStart + s * kSector, &got);
    if (!e.ok()) halt(kIoError, e.code);
    sector_tag_[place] = s + 1;
    sector_len_[place] = static_cast<std::uint16_t>(got);
  }
  *len = sector_len_[place];
  return bytes;
}

bool SlotStore::read(RecordNumber n, SlotCopy* v, bool fresh) {
  if (n == 0 || n > slot_count_) return false;
  const std::uint8_t* s = nullptr;
  if (fresh) {
    fresh_.resize(g_.slot_size);
    std::size_t got = 0;
    const OsError e = env_.pread(fd_, fresh_.data(), g_.slot_size, g_.offset(n), &got);
    if (!e.ok()) halt(kIoError, e.code);
    if (got != g_.slot_size) halt(kInvalidDataFile);
    s = fresh_.data();
  } else {
    s = cached(n);
  }
  if (!decode_slot(s, g_.copy_size, v)) halt(kInvalidDataFile);
  return true;
}

SlotStore::Write SlotStore::prepare(RecordNumber n, std::uint8_t state, std::uint32_t next,
                                    const std::uint8_t* record, bool new_generation) {
  // The slot as the file holds it now (zeros beyond the end): the new copy goes over
  // the older or broken one.
  std::vector<std::uint8_t> now(g_.slot_size, 0);
  std::size_t got = 0;
  const OsError e = env_.pread(fd_, now.data(), g_.slot_size, g_.offset(n), &got);
  if (!e.ok()) halt(kIoError, e.code);
  SlotCopy v;
  if (!decode_slot(now.data(), g_.copy_size, &v)) {
    // Neither copy intact: only a free slot is written over (the rebuild found it torn).
    v = SlotCopy{};
    if (state == kLive && !new_generation) halt(kInvalidDataFile);
  }
  Write w;
  w.n = n;
  const int target = v.copy < 0 ? 0 : 1 - v.copy;
  w.offset = g_.offset(n) + static_cast<std::uint64_t>(target) * g_.copy_size;
  w.seq = next_seq(v.seq);
  w.generation = new_generation ? v.generation + 1 : v.generation;
  w.bytes.assign(g_.copy_size, 0);
  encode_copy(w.bytes.data(), g_.copy_size, state, w.generation, w.seq, next, record);
  return w;
}

void SlotStore::put(const Write& w) {
  const OsError e = env_.pwrite(fd_, w.bytes.data(), w.bytes.size(), w.offset);
  if (!e.ok()) halt(kIoError, e.code);
  // Keep a cached block in step with what was written.
  std::uint64_t block = 0, slot_at = 0;
  place(w.n, &block, &slot_at);
  auto it = blocks_.find(block);
  if (it != blocks_.end()) {
    std::uint8_t* bytes = arena_.get() + std::uint64_t{it->second} * kBlockBytes;
    std::uint32_t& len = arena_len_[it->second];
    // A slot new at the end of the file: its other copy is the zeros the file grew by.
    if (slot_at + g_.slot_size > len) {
      std::memset(bytes + len, 0, slot_at + g_.slot_size - len);
      len = static_cast<std::uint32_t>(slot_at + g_.slot_size);
      if (memo_block_ == block) memo_len_ = len;
    }
    std::memcpy(bytes + slot_at + (w.offset - g_.offset(w.n)), w.bytes.data(), g_.copy_size);
  }
  // The same for a cached sector; records read ahead in key order may be this slot's
  // older version.
  const std::uint64_t sector = (w.n - 1) / g_.per_sector;
  if (sectors_ && sector_tag_[sector % kSectorCache] == sector + 1) {
    std::uint8_t* bytes = sectors_.get() + sector % kSectorCache * kSector;
    std::uint16_t& len = sector_len_[sector % kSectorCache];
    const std::uint64_t in = w.offset - kSlotsStart - sector * kSector;
    const std::uint64_t slot_in = g_.offset(w.n) - kSlotsStart - sector * kSector;
    if (slot_in + g_.slot_size > len) {
      std::memset(bytes + len, 0, slot_in + g_.slot_size - len);
      len = static_cast<std::uint16_t>(slot_in + g_.slot_size);
    }
    std::memcpy(bytes + in, w.bytes.data(), g_.copy_size);
  }
}

void SlotStore::preallocate(std::uint64_t end) {
  // The file grows in zero-filled steps of 64 KiB, so that most adds overwrite blocks
  // that already exist and their sync has no file size or allocation to record.
  constexpr std::uint64_t kStep = 64 * 1024;
  if (end <= allocated_) return;
  std::uint64_t size = 0;
  const OsError se = env_.file_size(fd_, &size);
  if (!se.ok()) halt(kIoError, se.code);
  allocated_ = size;
  if (end <= allocated_) return;
  const std::uint64_t target = (end + kStep - 1) / kStep * kStep;
  const std::vector<std::uint8_t> zeros(target - allocated_, 0);
  const OsError e = env_.pwrite(fd_, zeros.data(), zeros.size(), allocated_);
  if (!e.ok()) halt(kIoError, e.code);
  allocated_ = target;
}

const std::uint8_t* SlotStore::if_cached(RecordNumber n) {
  if (n == 0 || n > slot_count_) return nullptr;
  std::uint64_t block = 0, at = 0;
  place(n, &block, &at);
  if (block != memo_block_ || memo_bytes_ == nullptr) {
    const auto it = blocks_.find(block);
    if (it == blocks_.end()) return nullptr;
    memo_block_ = block;
    memo_bytes_ = arena_.get() + std::uint64_t{it->second} * kBlockBytes;
    memo_len_ = arena_len_[it->second];
  }
  return at + g_.slot_size <= memo_len_ ? memo_bytes_ + at : nullptr;
}

std::size_t SlotStore::bytes() const {
  std::size_t bytes = std::size_t{arena_used_} * kBlockBytes;
  if (sectors_) bytes += kSectorCache * kSector;
  return bytes;
}

void SlotStore::drop() {
  blocks_.clear();
  arena_used_ = 0;
  memo_block_ = UINT64_MAX;
  memo_bytes_ = nullptr;
  memo_len_ = 0;
  std::fill(sector_tag_.begin(), sector_tag_.end(), 0);
}

void SlotStore::forget() {
  drop();
  allocated_ = 0;
  last_miss_ = UINT64_MAX - 1;
  read_ahead_ = 1;
}

std::size_t SlotStore::read_sectors(std::uint64_t from, std::uint64_t to, std::uint8_t* out) {
  std::size_t got = 0;
  const OsError e = env_.pread(fd_, out, (to - from) * kSector, kSlotsStart + from * kSector, &got);
  if (!e.ok()) halt(kIoError, e.code);
  return got;
}

void SlotStore::scan(std::uint32_t count, const SlotVisit& visit) {
  std::vector<std::uint8_t> chunk(kScanSectors * kSector);
  const std::uint64_t sectors = g_.bytes(count) / kSector;
  for (std::uint64_t from = 0; from < sectors; from += kScanSectors) {
    const std::uint64_t to = std::min(from + kScanSectors, sectors);
    const std::size_t got = read_sectors(from, to, chunk.data());
    for (std::uint64_t s = from; s < to; ++s) {
      for (std::size_t j = 0; j < g_.per_sector; ++j) {
        const std::uint64_t slot = s * g_.per_sector + j + 1;
        if (slot > count) break;
        const auto n = static_cast<RecordNumber>(slot);
        const std::size_t at = (s - from) * kSector + j * g_.slot_size;
        SlotCopy v;
        if (at + g_.slot_size > got) {
          visit(n, SlotFound::kCutShort, v);
        } else if (!decode_slot(chunk.data() + at, g_.copy_size, &v)) {
          visit(n, SlotFound::kBroken, v);
        } else {
          visit(n, SlotFound::kIntact, v);
        }
      }
    }
  }
}

bool SlotStore::live(RecordNumber n) {
  if (n == 0 || n > slot_count_) return false;
  SlotCopy v;
  if (!decode_slot(cached(n), g_.copy_size, &v)) halt(kInvalidDataFile);
  return v.state == kLive;
}

}  // namespace kestrel::data
