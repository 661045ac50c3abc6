// Reading a data file: sequential reads in record or key order, reads by number and by key.
#include <algorithm>
#include <array>
#include <cstring>

#include "data/file_internals.h"
#include "data/key_pass.h"

namespace kestrel::data {

using namespace internal;

// ---- sequential reading ------------------------------------------------------------------

Status IndexedFile::set_order() {
  ensure_open("SET");
  order_ = Order::kRecord;
  mode_ = Mode::kEnds;
  snapshot_valid_ = false;
  error_ = kOk;
  return result();
}

Status IndexedFile::set_order(std::size_t key) {
  ensure_open("SET");
  order_ = Order::kKey;
  key_ = key;
  mode_ = Mode::kEnds;
  snapshot_valid_ = false;
  drop_window();
  if (window_) window_->want = kFirstWindow;
  error_ = kOk;
  return result();
}

Status IndexedFile::position(std::size_t key) {
  return position(key, 0);
}

Status IndexedFile::position(std::size_t key, RecordNumber record) {
  ensure_open("SET");
  order_ = Order::kKey;
  key_ = key;
  mode_ = Mode::kBefore;
  before_.assign(decl_.key_length(key) + 4, 0);
  make_entry(key, buffer_.data(), record, before_.data());
  snapshot_valid_ = false;
  drop_window();
  if (window_) window_->want = kFirstWindow;
  error_ = kOk;
  return result();
}

bool IndexedFile::neighbour(bool forward, RecordNumber* n, KeyFile::Cursor* c) {
  if (order_ == Order::kRecord || order_ == Order::kNone) {
    RecordNumber r = mode_ == Mode::kAt ? record_cursor_ : (forward ? 0 : header_.slot_count + 1);
    for (;;) {
      if (forward ? r >= header_.slot_count : r <= 1) return false;
      r = forward ? r + 1 : r - 1;
      if (live(r)) {
        *n = r;
        return true;
      }
    }
  }
  if (!keys_usable_) halt(kRebuildKeys);
  KeyFile& kf = *keys_[key_];
  bool found = false;
  if (mode_ == Mode::kAt) {
    *c = key_cursor_;
    found = kf.step(*c, forward);
  } else {
    std::vector<std::uint8_t> from = before_;
    if (mode_ == Mode::kEnds) from.assign(kf.entry_length(), forward ? 0x00 : 0xFF);
    if (forward) {
      found = kf.first_at_or_after(from.data(), *c);
    } else {
      // Backwards from a position, the entry it names comes first when it exists.
      found = mode_ == Mode::kBefore && kf.first_at_or_after(from.data(), *c) && c->entry == from;
      if (!found) found = kf.last_before(from.data(), *c);
    }
  }
  if (found) *n = entry_record(c->entry);
  return found;
}

bool IndexedFile::next_in_read_ahead(bool forward) {
  // Record-number order over the blocks read ahead: the common step of a full pass.
  RecordNumber r = mode_ == Mode::kAt ? record_cursor_ : (forward ? 0 : header_.slot_count + 1);
  for (;;) {
    if (forward ? r >= header_.slot_count : r <= 1) {
      error_ = kRecordNotAvailable;
      return true;
    }
    r = forward ? r + 1 : r - 1;
    const std::uint8_t* slot = slot_if_cached(r);
    if (slot == nullptr) return false;
    SlotView v;
    if (!decode_slot(slot, copy_size_, &v)) halt(kInvalidDataFile);
    if (v.state != kLive) continue;  // deleted or never written
    std::memcpy(buffer_.data(), v.record, decl_.record_size);
    current_ = r;
    current_seq_ = v.seq;
    current_gen_ = v.generation;
    mode_ = Mode::kAt;
    record_cursor_ = r;
    error_ = kOk;
    return true;
  }
}

// ---- the key-order window ---------------------------------------------------------------

void IndexedFile::drop_window() {
  key_pass_.reset();  // KEY PASS: what the pass read ahead goes with the window
  if (!window_) return;
  window_->count = 0;
  window_->next = 0;
  window_->at_end = false;
}

bool IndexedFile::next_in_window(bool forward) {
  KeyWindow* w = window_.get();
  if (w == nullptr || w->forward != forward || w->count == 0) return false;
  if (w->next >= w->count) {
    if (!w->at_end) return false;
    error_ = kRecordNotAvailable;
    return true;
  }
  // Damage is found by index: the pass halts at the first damaged entry it reaches.
  if (!w->damage.empty() && w->damage.front().first == w->next) halt(w->damage.front().second);
  const std::size_t len = keys_[key_]->entry_length();
  const std::uint8_t* e = w->entries.data() + w->next * len;
  const auto* records = reinterpret_cast<const std::uint8_t*>(w->records.data());
  std::memcpy(buffer_.data(), records + w->next * decl_.record_size, decl_.record_size);
  key_cursor_.entry.assign(e, e + len);
  // The last entry's place in the key file is known; an earlier one's cursor finds its
  // place by the entry, should the pass leave the window there.
  const bool last = w->next + 1 == w->count;
  key_cursor_.page = last ? w->last_page : 0;
  key_cursor_.index = last ? w->last_index : 0;
  key_cursor_.epoch = last ? w->last_epoch : 0;
  const KeyWindow::Version& v = w->versions[w->next];
  current_ = entry_record(e + len - 4);
  current_seq_ = v.seq;
  current_gen_ = v.generation;
  record_cursor_ = current_;
  mode_ = Mode::kAt;
  error_ = kOk;
  ++w->next;
  return true;
}

namespace {

// Sorts keys by their upper 32 bits (record numbers), passes of 11 bits, with `space`
// (as many words) to move them through: a window of entries in key order comes in any
// order of record numbers.
void radix_sort(std::uint64_t* keys, std::uint64_t* space, std::size_t n) {
  if (n < 1024) {
    std::sort(keys, keys + n);  // a short window: no passes over the buckets
    return;
  }
  std::uint64_t* from = keys;
  std::uint64_t* to = space;
  for (int shift = 32; shift < 65; shift += 11) {
    std::array<std::uint32_t, 2048> count{};
    for (std::size_t i = 0; i < n; ++i)
      ++count[(from[i] >> shift) & 2047];
    if (count[(from[0] >> shift) & 2047] == n) continue;  // one digit
    std::uint32_t sum = 0;
    for (auto& c : count) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i)
      to[count[(from[i] >> shift) & 2047]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys) std::memcpy(keys, from, n * sizeof *keys);
}

}  // namespace

void IndexedFile::fill_window(bool forward) {
  if (!window_) window_ = std::make_unique<KeyWindow>();
  KeyWindow& w = *window_;
  KeyFile& kf = *keys_[key_];
  const std::size_t len = kf.entry_length();
  const std::size_t per_item =
      len + decl_.record_size + sizeof(KeyWindow::Version) + sizeof(std::uint64_t);
  const std::size_t most = std::max<std::size_t>(kFirstWindow, key_window_bytes / per_item);
  if (w.forward != forward) w.want = kFirstWindow;
  const std::size_t want = std::min(w.want, most);
  w.want = std::min(want * 2, most);
  w.entries.clear();
  w.damage.clear();
  w.count = 0;
  w.next = 0;
  w.forward = forward;
  w.at_end = false;

  // The entries in key order, as the key file's leaves hold them.
  const auto add = [&](const std::uint8_t* run, std::size_t count, std::uint32_t page,
                       std::uint16_t index, std::uint64_t epoch) {
    if (forward) {
      w.entries.insert(w.entries.end(), run, run + count * len);
    } else {
      for (std::size_t k = 0; k < count; ++k)
        w.entries.insert(w.entries.end(), run - k * len, run - k * len + len);
    }
    w.last_page = page;
    w.last_index = index;
    w.last_epoch = epoch;
  };
  RecordNumber first = 0;
  KeyFile::Cursor& c = seq_cursor_;
  if (!neighbour(forward, &first, &c)) {
    w.at_end = true;
    return;
  }
  add(c.entry.data(), 1, c.page, c.index, c.epoch);
  if (want > 1 && !kf.collect(c, forward, want - 1, add)) w.at_end = true;
  // KEY PASS (key_pass.cc): the pass under way through a sorted work file gives the
  // records of this window.
  if (key_pass_fill(forward)) return;
  // A window whose records lie all over the file reads about the whole file, however
  // many of them it takes: then it takes as many as it may, and so does the next one.
  // (Not the first window after a positioning: that one is a page of entries.)
  const std::uint64_t slot_bytes =
      (std::uint64_t{header_.slot_count} + per_sector_ - 1) / per_sector_ * kSector;
  order_window();
  // KEY PASS (key_pass.cc): a pass whose records lie all over the file goes on through a
  // sorted work file instead.
  if (key_pass_start(forward, want, most)) return;
  if (window_reads() * 2 >= slot_bytes) {
    w.want = most;
    if (want > kFirstWindow && want < most && !w.at_end) {
      if (!kf.collect(c, forward, most - want, add)) w.at_end = true;
      order_window();
    }
  }
  read_window_slots();
}

void IndexedFile::order_window() {
  KeyWindow& w = *window_;
  const std::size_t len = keys_[key_]->entry_length();
  w.count = w.entries.size() / len;
  const std::size_t count = w.count;
  // Room for the records, which is also the room that sorting takes.
  w.records.resize(std::max(count, (count * decl_.record_size + 7) / 8));
  w.versions.resize(count);
  w.order.resize(count);
  bool in_order = true;  // a registry typed in date order needs no sorting
  for (std::size_t i = 0; i < count; ++i) {
    w.order[i] = std::uint64_t{entry_record(w.entries.data() + (i + 1) * len - 4)} << 32 | i;
    in_order = in_order && (i == 0 || w.order[i] > w.order[i - 1]);
  }
  if (!in_order) radix_sort(w.order.data(), w.records.data(), count);
}

std::size_t IndexedFile::window_run(std::size_t i, std::uint64_t* from, std::uint64_t* to) const {
  // Sectors that lie at most kGapSectors apart share a read of at most kRunSectors.
  const KeyWindow& w = *window_;
  const auto sector_of = [&](std::uint64_t key) {
    return (static_cast<RecordNumber>(key >> 32) - 1) / static_cast<std::uint64_t>(per_sector_);
  };
  *from = sector_of(w.order[i]);
  *to = *from + 1;
  std::size_t j = i + 1;
  for (; j < w.count; ++j) {
    if ((w.order[j] >> 32) > header_.slot_count) break;
    const std::uint64_t s = sector_of(w.order[j]);
    if (s >= *to + kGapSectors || s + 1 - *from > kRunSectors) break;
    *to = s + 1;
  }
  return j;
}

std::uint64_t IndexedFile::window_reads() const {
  const KeyWindow& w = *window_;
  std::uint64_t bytes = 0;
  std::size_t i = 0;
  while (i < w.count && (w.order[i] >> 32) == 0)
    ++i;
  while (i < w.count && (w.order[i] >> 32) <= header_.slot_count) {
    std::uint64_t from = 0, to = 0;
    i = window_run(i, &from, &to);
    bytes += (to - from) * kSector;
  }
  return bytes;
}

void IndexedFile::read_window_slots() {
  KeyWindow& w = *window_;
  const std::size_t count = w.count;
  const std::size_t rs = decl_.record_size;
  const std::size_t len = keys_[key_]->entry_length();
  auto* records = reinterpret_cast<std::uint8_t*>(w.records.data());
  w.run.resize(kRunSectors * kSector);
  const auto damaged = [&](std::size_t k, int status) {
    w.damage.emplace_back(static_cast<std::uint32_t>(k), static_cast<std::uint16_t>(status));
  };
  std::size_t i = 0;
  // Entries that name no slot of the file (record 0 or past the last one) are damage of
  // the key file.
  while (i < count && (w.order[i] >> 32) == 0) {
    damaged(w.order[i] & 0xFFFFFFFF, kInvalidKeyFile);
    ++i;
  }
  seq_entry_.resize(len);
  std::uint8_t* entry = seq_entry_.data();
  while (i < count) {
    if ((w.order[i] >> 32) > header_.slot_count) {
      for (; i < count; ++i)  // every entry from here on lies past the last slot
        damaged(w.order[i] & 0xFFFFFFFF, kInvalidKeyFile);
      break;
    }
    std::uint64_t from = 0, to = 0;
    const std::size_t j = window_run(i, &from, &to);
    const std::uint8_t* bytes = w.run.data();
    std::size_t got = 0;
    if (to == from + 1) {
      // A sector alone: from the sector cache, which keeps it for the next positioning.
      bytes = cached_sector(from, &got);
    } else {
      const OsError e =
          env_.pread(fd_, w.run.data(), (to - from) * kSector, kSlotsStart + from * kSector, &got);
      if (!e.ok()) halt(kIoError, e.code);
    }
    for (; i < j; ++i) {
      const auto n = static_cast<RecordNumber>(w.order[i] >> 32);
      const std::size_t k = w.order[i] & 0xFFFFFFFF;
      const std::size_t at =
          ((n - 1) / per_sector_ - from) * kSector + (n - 1) % per_sector_ * slot_size_;
      SlotView v;
      if (at + slot_size_ > got || !decode_slot(bytes + at, copy_size_, &v)) {
        damaged(k, kInvalidDataFile);  // cut short or damaged
        continue;
      }
      // The record must be live and carry the key value its entry says.
      make_entry(key_, v.record, n, entry);
      if (v.state != kLive || std::memcmp(entry, w.entries.data() + k * len, len) != 0) {
        damaged(k, kInvalidKeyFile);
        continue;
      }
      std::memcpy(records + k * rs, v.record, rs);
      w.versions[k] = {v.seq, v.generation};
    }
  }
  // The pass meets damage in key order.
  std::sort(w.damage.begin(), w.damage.end());
}

void IndexedFile::read_sequential(bool forward) {
  ensure_open(forward ? "NEXT" : "PREVIOUS");
  // Read-ahead: while nothing asked for a fresh view, steps within what is cached need
  // neither a lock nor a read.
  if (snapshot_valid_ && !hold_pending_ && held_ == 0 &&
      (order_ == Order::kKey ? next_in_window(forward) : next_in_read_ahead(forward))) {
    return;
  }
  end_hold();
  os_error_ = 0;
  RecordNumber n = 0;
  KeyFile::Cursor& c = seq_cursor_;
  std::vector<std::uint8_t>& record = seq_record_;
  record.resize(decl_.record_size);

  SlotView v;
  const auto verify = [&](bool fresh) {
    if (!read_slot(n, &v, fresh) || v.state != kLive) return false;
    std::memcpy(record.data(), v.record, decl_.record_size);
    if (order_ == Order::kKey) {
      // The record must carry the key value its entry says.
      seq_entry_.resize(c.entry.size());
      make_entry(key_, record.data(), n, seq_entry_.data());
      if (seq_entry_ != c.entry) halt(kInvalidKeyFile);
    }
    return true;
  };
  const auto commit = [&] {
    std::swap(buffer_, record);
    current_ = n;
    current_seq_ = v.seq;
    current_gen_ = v.generation;
    mode_ = Mode::kAt;
    record_cursor_ = n;
    if (order_ == Order::kKey) std::swap(key_cursor_, c);
    error_ = kOk;
  };

  if (hold_pending_) {
    hold_pending_ = false;
    drop_window();  // the cursor moves by this read alone
    {
      IoLock lock(*this, LockKind::kShared);
      refresh();
      if (!neighbour(forward, &n, &c)) {
        error_ = kRecordNotAvailable;
        return;
      }
    }
    if (!take_hold(n)) return;
    IoLock lock(*this, LockKind::kShared);
    refresh();
    if (!verify(true)) {
      end_hold();
      error_ = kRecordNotAvailable;
      return;
    }
    commit();
    return;
  }

  IoLock lock(*this, LockKind::kShared);
  refresh();
  if (order_ == Order::kKey) {
    // Key order: from the records read ahead while the change counter stayed the same
    // (refresh dropped them when it moved), else from a new window that goes on from the
    // current entry.
    if (!keys_usable_) halt(kRebuildKeys);
    if (next_in_window(forward)) return;
    fill_window(forward);
    if (!next_in_window(forward)) error_ = kRecordNotAvailable;
    return;
  }
  if (!neighbour(forward, &n, &c)) {
    error_ = kRecordNotAvailable;
    return;
  }
  if (!verify(false)) halt(kInvalidDataFile);
  commit();
}

Status IndexedFile::next() {
  read_sequential(true);
  return result();
}
Status IndexedFile::previous() {
  read_sequential(false);
  return result();
}

Status IndexedFile::skip(long n) {
  ensure_open("SKIP");
  IoLock lock(*this, LockKind::kShared);
  refresh();
  drop_window();  // the cursor moves past what was read ahead
  error_ = kOk;
  const bool forward = n > 0;
  for (long i = 0; i < (n < 0 ? -n : n); ++i) {
    RecordNumber r = 0;
    KeyFile::Cursor c;
    if (!neighbour(forward, &r, &c)) break;
    mode_ = Mode::kAt;
    record_cursor_ = r;
    if (order_ == Order::kKey) key_cursor_ = c;
  }
  return result();
}

bool IndexedFile::at_end() {
  if (fd_ < 0) return true;
  IoLock lock(*this, LockKind::kShared);
  refresh();
  RecordNumber r = 0;
  KeyFile::Cursor c;
  return !neighbour(true, &r, &c);
}

bool IndexedFile::at_start() {
  if (fd_ < 0) return true;
  IoLock lock(*this, LockKind::kShared);
  refresh();
  RecordNumber r = 0;
  KeyFile::Cursor c;
  return !neighbour(false, &r, &c);
}

// ---- direct reading ----------------------------------------------------------------------

Status IndexedFile::read(RecordNumber record) {
  ensure_open("GET");
  end_hold();
  os_error_ = 0;
  const bool hold = hold_pending_;
  hold_pending_ = false;
  if (record == 0) {
    current_ = 0;
    error_ = kRecordNotFound;
    return result();
  }
  SlotView v;
  if (hold) {
    {
      IoLock lock(*this, LockKind::kShared);
      refresh();
      if (!live(record)) {
        error_ = kRecordNotFound;
        return result();
      }
    }
    if (!take_hold(record)) return result();
  }
  IoLock lock(*this, LockKind::kShared);
  refresh();
  if (!read_slot(record, &v, hold) || v.state != kLive) {
    if (hold) end_hold();
    error_ = kRecordNotFound;
    return result();
  }
  std::memcpy(buffer_.data(), v.record, decl_.record_size);
  current_ = record;
  current_seq_ = v.seq;
  current_gen_ = v.generation;
  error_ = kOk;
  return result();
}

Status IndexedFile::read_by_key(std::size_t key) {
  ensure_open("GET");
  end_hold();
  os_error_ = 0;
  if (!keys_usable_) halt(kRebuildKeys);
  IoLock lock(*this, LockKind::kShared);
  refresh();
  KeyFile& kf = *keys_[key];
  std::vector<std::uint8_t> e(kf.entry_length());
  make_entry(key, buffer_.data(), 0, e.data());
  KeyFile::Cursor c;
  if (!kf.first_at_or_after(e.data(), c) ||
      std::memcmp(c.entry.data(), e.data(), decl_.key_length(key)) != 0) {
    error_ = kRecordNotFound;
    return result();
  }
  const RecordNumber n = entry_record(c.entry);
  SlotView v;
  if (!read_slot(n, &v, false) || v.state != kLive) halt(kInvalidKeyFile);
  std::memcpy(buffer_.data(), v.record, decl_.record_size);
  current_ = n;
  current_seq_ = v.seq;
  current_gen_ = v.generation;
  error_ = kOk;
  return result();
}

std::uint32_t IndexedFile::record_count() {
  ensure_open("RECORDS");
  IoLock lock(*this, LockKind::kShared);
  refresh();
  error_ = kOk;
  return header_.live_count;
}

}  // namespace kestrel::data
