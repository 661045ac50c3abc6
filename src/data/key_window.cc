#include "data/key_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/error.h"
#include "data/key_entry.h"
#include "data/radix_sort.h"

namespace kestrel::data {

using namespace internal;

namespace {

// Sorts keys by their upper 32 bits (record numbers), passes of 11 bits, with `space`
// (as many words) to move them through: a window of entries in key order comes in any
// order of record numbers.
void radix_sort(std::uint64_t* keys, std::uint64_t* space, std::size_t n) {
  if (n < 1024) {
    std::sort(keys, keys + n);  // a short window: no passes over the buckets
    return;
  }
  const std::uint64_t* sorted =
      radix_sort_bits(keys, space, n, 32, 64, [](std::uint64_t k) { return k; });
  if (sorted != keys) std::memcpy(keys, sorted, n * sizeof *keys);
}

}  // namespace

void KeyWindow::drop() {
  pass_.reset();
  count_ = 0;
  next_ = 0;
  at_end_ = false;
}

void KeyWindow::taken_cursor(std::size_t entry_length, KeyFile::Cursor* c) const {
  const std::uint8_t* e = entries_.data() + taken_ * entry_length;
  c->entry.assign(e, e + entry_length);
  // The last entry's place in the key file is known; an earlier one's cursor finds its
  // place by the entry, should the pass leave the window there.
  c->page = taken_last_ ? last_page_ : 0;
  c->index = taken_last_ ? last_index_ : 0;
  c->epoch = taken_last_ ? last_epoch_ : 0;
}

void KeyWindow::fill(const Source& s, KeyFile::Cursor* first, bool forward) {
  const std::size_t len = s.keys.entry_length();
  const std::size_t per_item = len + s.decl.record_size + sizeof(Version) + sizeof(std::uint64_t);
  const std::size_t most = std::max<std::size_t>(kFirstWindow, key_window_bytes / per_item);
  // A pass through a work file goes on only from the end of the window it served last,
  // in its direction, while the file is as it was read.
  if (pass_ && !(pass_->serves(forward, s.counter) && forward_ == forward && count_ > 0 &&
                 next_ == count_)) {
    pass_.reset();
  }
  if (forward_ != forward) want_ = kFirstWindow;
  const std::size_t want = std::min(want_, most);
  want_ = std::min(want * 2, most);
  entries_.clear();
  damage_.clear();
  count_ = 0;
  next_ = 0;
  forward_ = forward;
  at_end_ = false;
  if (first == nullptr) {
    at_end_ = true;
    pass_.reset();
    return;
  }

  // The entries in key order, as the key file's leaves hold them.
  const auto add = [&](const std::uint8_t* run, std::size_t count, std::uint32_t page,
                       std::uint16_t index, std::uint64_t epoch) {
    if (forward) {
      entries_.insert(entries_.end(), run, run + count * len);
    } else {
      for (std::size_t k = 0; k < count; ++k)
        entries_.insert(entries_.end(), run - k * len, run - k * len + len);
    }
    last_page_ = page;
    last_index_ = index;
    last_epoch_ = epoch;
  };
  KeyFile::Cursor& c = *first;
  add(c.entry.data(), 1, c.page, c.index, c.epoch);
  if (want > 1 && !s.keys.collect(c, forward, want - 1, add)) at_end_ = true;
  if (pass_) {
    if (serve(s)) return;
    pass_.reset();  // its work file failed: this window reads the data file
  }
  // A window whose records lie all over the file reads about the whole file, however
  // many of them it takes: then it takes as many as it may, and so does the next one.
  // (Not the first window after a positioning: that one is a page of entries.)
  order(s);
  std::uint64_t read = reads(s);
  if (read * 2 >= s.geometry.bytes(s.slot_count)) {
    want_ = most;
    if (want > kFirstWindow && want < most && !at_end_) {
      if (!s.keys.collect(c, forward, most - want, add)) at_end_ = true;
      order(s);
      read = reads(s);
    }
  }
  if (start_pass(s, want, most, read)) {
    if (serve(s)) return;
    pass_.reset();
    order(s);  // serving took the room that sorting used
  }
  read_slots(s);
}

bool KeyWindow::start_pass(const Source& s, std::size_t want, std::size_t most,
                           std::uint64_t window_reads) {
  // Only in a pass that goes on beyond its first window (a positioning's page of entries
  // never starts one), over a file with more records than a window holds, when the key
  // goes on after the window, the window would read an eighth of the file or more, and
  // the windows over every record, each as large as a window grows and reading at
  // least as much as this one, would read more than the pass: the file once and its
  // work file once. Then their records lie all over the file, and each window would read
  // much of the file again. (Windows over records that lie together each read other
  // parts of it.)
  if (want <= kFirstWindow || s.live_count <= most || at_end_ || count_ == 0) return false;
  const std::size_t len = s.keys.entry_length();
  const auto file = static_cast<double>(s.geometry.bytes(s.slot_count));
  const auto read = static_cast<double>(window_reads);
  const auto live = static_cast<double>(s.live_count);
  const double windows = std::ceil(live / static_cast<double>(std::max(count_, most)));
  const double pass =
      file + live * static_cast<double>(KeyPass::item_bytes(len, s.decl.record_size));
  if (read * 8 < file || windows * read <= pass) return false;
  pass_ = KeyPass::create(s.env, forward_, len, s.decl.record_size, s.counter);
  if (!pass_) return false;  // the windows read the file, as they always could
  // Every slot once: each live record from the window's first entry on goes to the pass.
  // A slot that is damaged or cut short is left out: its entry, when the pass reaches
  // it, finds it so.
  KeyPass& p = *pass_;
  const std::vector<std::uint8_t> start(entries_.begin(),
                                        entries_.begin() + static_cast<std::ptrdiff_t>(len));
  std::vector<std::uint8_t> entry(len);
  bool ok = true;
  s.slots.scan(s.slot_count, [&](RecordNumber n, SlotFound found, const SlotCopy& v) {
    if (!ok || found != SlotFound::kIntact || v.state != kLive) return;
    make_entry(s.decl, s.key, v.record, n, entry.data());
    if (!p.before(entry.data(), start.data())) ok = p.add(entry.data(), v);
  });
  if (ok && p.finish()) return true;
  pass_.reset();
  return false;
}

bool KeyWindow::serve(const Source& s) {
  const std::size_t len = s.keys.entry_length();
  const std::size_t rs = s.decl.record_size;
  const SlotGeometry& g = s.geometry;
  make_room(s);
  damage_.clear();
  check_.resize(len);
  auto* records = reinterpret_cast<std::uint8_t*>(records_.data());
  for (std::size_t k = 0; k < count_; ++k) {
    const std::uint8_t* e = entries_.data() + k * len;
    if (pass_->take(e, records + k * rs, &versions_[k].seq, &versions_[k].generation)) continue;
    if (pass_->failed()) {
      damage_.clear();
      return false;
    }
    // The entry's record is not among those read: the slot it names is looked at
    // itself, and gives the damage a window reading it would find.
    const RecordNumber n = entry_record(e + len - 4);
    if (n == 0 || n > s.slot_count) {
      damaged(k, kInvalidKeyFile);
      continue;
    }
    std::size_t got = 0;
    const std::uint8_t* bytes = s.slots.sector(g.sector(n), &got);
    check(s, k, n, bytes, got, g.in_sector(n));
  }
  if (at_end_) pass_.reset();  // the key ends with this window
  return true;
}

void KeyWindow::make_room(const Source& s) {
  count_ = entries_.size() / s.keys.entry_length();
  // Room for the records, which is also the room that sorting takes.
  records_.resize(std::max(count_, (count_ * s.decl.record_size + 7) / 8));
  versions_.resize(count_);
}

void KeyWindow::damaged(std::size_t k, int code) {
  damage_.emplace_back(static_cast<std::uint32_t>(k), static_cast<std::uint16_t>(code));
}

void KeyWindow::check(const Source& s, std::size_t k, RecordNumber n, const std::uint8_t* bytes,
                      std::size_t got, std::size_t at) {
  const SlotGeometry& g = s.geometry;
  const std::size_t len = s.keys.entry_length();
  SlotCopy v;
  if (at + g.slot_size > got || !decode_slot(bytes + at, g.copy_size, &v)) {
    damaged(k, kInvalidDataFile);  // cut short or damaged
    return;
  }
  // The record must be live and carry the key value its entry says.
  make_entry(s.decl, s.key, v.record, n, check_.data());
  if (v.state != kLive || compare_entries(check_.data(), entries_.data() + k * len, len) != 0) {
    damaged(k, kInvalidKeyFile);
    return;
  }
  std::memcpy(reinterpret_cast<std::uint8_t*>(records_.data()) + k * s.decl.record_size, v.record,
              s.decl.record_size);
  versions_[k] = {v.seq, v.generation};
}

void KeyWindow::order(const Source& s) {
  const std::size_t len = s.keys.entry_length();
  make_room(s);
  const std::size_t count = count_;
  order_.resize(count);
  bool in_order = true;  // a registry typed in date order needs no sorting
  for (std::size_t i = 0; i < count; ++i) {
    order_[i] = std::uint64_t{entry_record(entries_.data() + (i + 1) * len - 4)} << 32 | i;
    in_order = in_order && (i == 0 || order_[i] > order_[i - 1]);
  }
  if (!in_order && !sort_dense()) radix_sort(order_.data(), records_.data(), count);
}

bool KeyWindow::sort_dense() {
  // Record numbers that lie close together (a registry typed nearly in date order): each
  // entry goes to its record number's place in a table as long as the numbers span, and
  // the table read in order gives them sorted, as the radix sort would. Not for a short
  // window, one whose numbers span more than twice its entries, or two entries that name
  // one record (a damaged key file): then order_ is left as it was.
  const std::size_t n = count_;
  if (n < 1024) return false;
  std::uint32_t lo = ~std::uint32_t{0}, hi = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = static_cast<std::uint32_t>(order_[i] >> 32);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  const std::size_t span = std::size_t{hi} - lo + 1;
  if (span > 2 * n) return false;
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  places_.assign(span, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t& place = places_[(order_[i] >> 32) - lo];
    if (place != kNone) return false;
    place = static_cast<std::uint32_t>(i);
  }
  std::size_t k = 0;
  for (std::size_t j = 0; j < span; ++j) {
    if (places_[j] != kNone) order_[k++] = std::uint64_t{lo + j} << 32 | places_[j];
  }
  return true;
}

std::size_t KeyWindow::run(const Source& s, std::size_t i, std::uint64_t* from,
                           std::uint64_t* to) const {
  // Sectors that lie at most kGapSectors apart share a read of at most kRunSectors.
  const auto sector_of = [&](std::uint64_t key) {
    return s.geometry.sector(static_cast<RecordNumber>(key >> 32));
  };
  *from = sector_of(order_[i]);
  *to = *from + 1;
  std::size_t j = i + 1;
  for (; j < count_; ++j) {
    if ((order_[j] >> 32) > s.slot_count) break;
    const std::uint64_t sector = sector_of(order_[j]);
    if (sector >= *to + kGapSectors || sector + 1 - *from > kRunSectors) break;
    *to = sector + 1;
  }
  return j;
}

std::uint64_t KeyWindow::reads(const Source& s) const {
  std::uint64_t bytes = 0;
  std::size_t i = 0;
  while (i < count_ && (order_[i] >> 32) == 0)
    ++i;
  while (i < count_ && (order_[i] >> 32) <= s.slot_count) {
    std::uint64_t from = 0, to = 0;
    i = run(s, i, &from, &to);
    bytes += (to - from) * kSector;
  }
  return bytes;
}

void KeyWindow::read_slots(const Source& s) {
  const std::size_t count = count_;
  const SlotGeometry& g = s.geometry;
  run_.resize(kRunSectors * kSector);
  std::size_t i = 0;
  // Entries that name no slot of the file (record 0 or past the last one) are damage of
  // the key file.
  while (i < count && (order_[i] >> 32) == 0) {
    damaged(order_[i] & 0xFFFFFFFF, kInvalidKeyFile);
    ++i;
  }
  check_.resize(s.keys.entry_length());
  while (i < count) {
    if ((order_[i] >> 32) > s.slot_count) {
      for (; i < count; ++i)  // every entry from here on lies past the last slot
        damaged(order_[i] & 0xFFFFFFFF, kInvalidKeyFile);
      break;
    }
    std::uint64_t from = 0, to = 0;
    const std::size_t j = run(s, i, &from, &to);
    const std::uint8_t* bytes = run_.data();
    std::size_t got = 0;
    if (to == from + 1) {
      // A sector alone: from the sector cache, which keeps it for the next positioning.
      bytes = s.slots.sector(from, &got);
    } else {
      got = s.slots.read_sectors(from, to, run_.data());
    }
    for (; i < j; ++i) {
      const auto n = static_cast<RecordNumber>(order_[i] >> 32);
      check(s, order_[i] & 0xFFFFFFFF, n, bytes, got,
            (g.sector(n) - from) * kSector + g.in_sector(n));
    }
  }
  // The pass meets damage in key order.
  std::sort(damage_.begin(), damage_.end());
}

std::size_t KeyWindow::bytes() const {
  return entries_.capacity() + versions_.capacity() * sizeof(Version) +
         (records_.capacity() + order_.capacity()) * 8 + damage_.capacity() * sizeof(damage_[0]) +
         places_.capacity() * sizeof(places_[0]) + run_.capacity() + check_.capacity();
}

}  // namespace kestrel::data
