// Rebuilding the key files from the data records.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "data/bytes.h"
#include "data/crc32c.h"
#include "data/entry_sorter.h"
#include "data/file_internals.h"
#include "data/key_entry.h"

namespace kestrel::data {

using namespace internal;

// The slots of a rebuild's scan: the record count, the last slot in use, and every slot
// that is to be free with the next slot its free copy links to (UINT32_MAX: none).
struct IndexedFile::SlotScan {
  std::uint32_t live_count = 0;
  RecordNumber last_used = 0;
  std::vector<RecordNumber> free_slots;
  std::vector<std::uint32_t> free_next;
};

Status IndexedFile::rebuild_keys() {
  ensure_open("BUILD");
  os_error_ = 0;
  if (!exclusive_) halt(kExclusiveRequired);
  if (read_only_) halt(kAccessDenied);
  IoLock lock(*this, LockKind::kExclusive);
  int os = 0;
  const int hc = read_header(&os);
  if (hc != kOk) halt(hc, os);
  drop_blocks();
  mark_rebuilding();
  std::vector<EntrySorter> sorters;
  for (std::size_t k = 0; k < decl_.keys.size(); ++k)
    sorters.emplace_back(decl_.key_length(k) + 4);
  RunFile runs(env_, paths().work("IXS"));
  SlotScan scan = scan_slots(sorters, runs);
  header_.free_head = link_free_slots(&scan);
  header_.slot_count = scan.last_used;
  header_.live_count = scan.live_count;
  header_.counter = new_counter(header_.counter);
  sync_data();
  const OsError te = env_.truncate(
      fd_,
      scan.last_used == 0 ? kSlotsStart : geometry_.offset(scan.last_used) + geometry_.slot_size);
  (void)te;         // space beyond the last slot is only reclaimed; a failure changes nothing
  slots_.forget();  // the file size changed
  build_keys(sorters, runs, scan.live_count);
  runs.remove();
  keys_usable_ = true;
  load_state();
  snapshot_valid_ = true;
  error_ = kOk;
  return last();
}

void IndexedFile::mark_rebuilding() {
  // The key files in place stop counting before the data file changes, so that a
  // rebuild cut short leaves keys that ask for another rebuild.
  if (keys_.empty() || !keys_[0]->is_open()) return;
  KeyFile::Header h = keys_[0]->disk_header();
  h.busy = KeyFile::kDamaged;
  keys_[0]->write_header(h);
  const OsError ke = keys_[0]->sync();
  if (!ke.ok()) halt(kIoError, ke.code);
}

IndexedFile::SlotScan IndexedFile::scan_slots(std::vector<EntrySorter>& sorters, RunFile& runs) {
  // The state in the key files may be lost or behind: every slot the file holds counts.
  std::uint64_t size = 0;
  const OsError se = env_.file_size(fd_, &size);
  if (!se.ok()) halt(kIoError, se.code);
  const std::uint64_t area = size > kSlotsStart ? size - kSlotsStart : 0;
  const std::uint64_t slots =
      area / kSector * geometry_.per_sector +
      std::min<std::uint64_t>(area % kSector / geometry_.slot_size, geometry_.per_sector);
  header_.slot_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(slots, UINT32_MAX - 1));

  // Every slot once, in large reads: live records are kept; free, never written and torn
  // slots (an append or rewrite that a crash interrupted) become free.
  const std::size_t key_count = decl_.keys.size();
  std::size_t entry_bytes = 0;  // of one record, in all keys, with their sorting
  for (std::size_t k = 0; k < key_count; ++k)
    entry_bytes += decl_.key_length(k) + 4 + EntrySorter::kSortBytes;
  std::size_t held = 0;  // bytes of entries in memory
  SlotScan scan;
  slots_.scan(header_.slot_count, [&](RecordNumber n, SlotFound found, const SlotCopy& v) {
    if (found == SlotFound::kCutShort) halt(kInvalidDataFile);  // the file was cut short
    const bool intact = found == SlotFound::kIntact;
    if (intact && v.state == kLive) {
      ++scan.live_count;
      scan.last_used = n;
      for (std::size_t k = 0; k < key_count; ++k)
        make_entry(decl_, k, v.record, n, sorters[k].append());
      held += entry_bytes;
      if (held >= rebuild_sort_budget) {
        for (auto& sorter : sorters) {
          if (!sorter.spill(runs)) halt(io_error_code(runs.error()), runs.error());
        }
        held = 0;
      }
    } else {
      scan.free_slots.push_back(n);
      scan.free_next.push_back(intact && v.state == kFree ? v.next : UINT32_MAX);
    }
  });
  return scan;
}

RecordNumber IndexedFile::link_free_slots(SlotScan* scan) {
  // Trailing free slots are cut off; the others form the free list, lowest first.
  while (!scan->free_slots.empty() && scan->free_slots.back() > scan->last_used)
    scan->free_slots.pop_back();
  RecordNumber head = 0;
  for (std::size_t i = scan->free_slots.size(); i-- > 0;) {
    // Only slots whose free copy does not already link to the next one are written.
    if (scan->free_next[i] != head)
      slots_.put(slots_.prepare(scan->free_slots[i], kFree, head, nullptr, false));
    head = scan->free_slots[i];
  }
  std::vector<RecordNumber>().swap(scan->free_slots);
  std::vector<std::uint32_t>().swap(scan->free_next);
  return head;
}

void IndexedFile::build_keys(std::vector<EntrySorter>& sorters, RunFile& runs,
                             std::uint32_t live_count) {
  for (auto& k : keys_)
    k->close();
  keys_.clear();
  const std::string work = paths().work("IXT");
  for (std::size_t k = 0; k < decl_.keys.size(); ++k) {
    KeyFile::Builder builder(env_, work, decl_.key_length(k), new_key_header(k), live_count);
    if (!sorters[k].drain(runs, rebuild_sort_budget, builder))
      halt(io_error_code(runs.error()), runs.error());
    OsError be = builder.finish();
    if (be.ok()) be = env_.rename(work, paths().key(k));
    if (!be.ok()) halt(io_error_code(be.code), be.code);
    auto kf = make_key(k);
    int kos = 0;
    const int kc = kf->open(&kos);
    if (kc != kOk) halt(kc == kIoError ? open_error_code(kos) : kc, kos);
    keys_.push_back(std::move(kf));
  }
}

}  // namespace kestrel::data
