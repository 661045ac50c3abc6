// Reading a data file: sequential reads in record or key order, reads by number and by key,
// and the holds they take.
#include <algorithm>
#include <array>
#include <cstring>

#include "data/file_internals.h"
#include "data/key_entry.h"

namespace kestrel::data {

using namespace internal;

// Sets the order and starting point for next, skip and at_end without reading a record. While
// snapshot_valid_ is false, next cannot answer from cached data and goes through read_sequential,
// which locks and refreshes.
Status IndexedFile::position(Start start) {
  ensure_open("SET");
  snapshot_valid_ = false;
  error_ = kOk;
  if (start.from == Start::From::kRecordEnds) {
    order_ = Order::kRecord;
    mode_ = Mode::kEnds;
    return last();
  }
  order_ = Order::kKey;
  key_ = start.in_key;
  key_cursor_in_window_ = false;
  if (start.from == Start::From::kKeyEnds) {
    mode_ = Mode::kEnds;
  } else {
    mode_ = Mode::kBefore;
    // A full entry is the key followed by 4 bytes of record number, so a position can fall between
    // records that share a key value. The key is taken from buffer_ now; later changes to buffer_
    // do not move the position.
    before_.assign(decl_.key_length(start.in_key) + 4, 0);
    make_entry(decl_, start.in_key, buffer_.data(), start.record, before_.data());
  }
  window_.drop();
  window_.restart();
  return last();
}

// Finds the live record beside the cursor without moving the cursor; the caller decides whether to
// go there. Callers hold an IoLock and have refreshed. False means nothing lies that way.
bool IndexedFile::neighbour(bool forward, RecordNumber* n, KeyFile::Cursor* c) {
  if (order_ == Order::kRecord || order_ == Order::kNone) {
    // Outside kAt the scan starts one step beyond the file: with slot_count 5, forward starts at 0
    // and tries slot 1 first, backward starts at 6 and tries slot 5 first.
    RecordNumber r = mode_ == Mode::kAt ? record_cursor_ : (forward ? 0 : header_.slot_count + 1);
    for (;;) {
      if (forward ? r >= header_.slot_count : r <= 1) return false;
      r = forward ? r + 1 : r - 1;
      if (slots_.live(r)) {
        *n = r;
        return true;
      }
    }
  }
  if (!keys_usable_) halt(kRebuildKeys);
  KeyFile& kf = *keys_[key_];
  bool found = false;
  if (mode_ == Mode::kAt) {
    // Steps served from the window leave key_cursor_ behind, so it is brought up to date before a
    // copy of it is stepped.
    settle_key_cursor();
    *c = key_cursor_;
    found = kf.step(*c, forward);
  } else {
    std::vector<std::uint8_t> from = before_;
    // From the ends the probe is the lowest or highest possible entry, so the same two searches
    // serve both kEnds and kBefore.
    if (mode_ == Mode::kEnds) from.assign(kf.entry_length(), forward ? 0x00 : 0xFF);
    if (forward) {
      found = kf.first_at_or_after(from.data(), *c);
    } else {
      // Backwards from a position, the entry it names comes first when it exists.
      found = mode_ == Mode::kBefore && kf.first_at_or_after(from.data(), *c) && c->entry == from;
      if (!found) found = kf.last_before(from.data(), *c);
    }
  }
  if (found) *n = entry_record(c->entry.data() + c->entry.size() - 4);
  return found;
}

// True means the step is settled, by a record or by the end with kRecordNotAvailable. False means
// the answer is not in the cache.
bool IndexedFile::next_in_read_ahead(bool forward) {
  // Record-number order over the blocks read ahead: the common step of a full pass.
  RecordNumber r = mode_ == Mode::kAt ? record_cursor_ : (forward ? 0 : header_.slot_count + 1);
  for (;;) {
    if (forward ? r >= header_.slot_count : r <= 1) {
      error_ = kRecordNotAvailable;
      return true;
    }
    r = forward ? r + 1 : r - 1;
    const std::uint8_t* slot = slots_.if_cached(r);
    // Only the local r has moved, so read_sequential can start again from the unchanged cursor.
    if (slot == nullptr) return false;
    SlotCopy v;
    if (!decode_slot(slot, geometry_.copy_size, &v)) halt(kInvalidDataFile);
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

// The key-order counterpart of next_in_read_ahead, with the same meaning of true and false.
bool IndexedFile::next_in_window(bool forward) {
  KeyWindow::Item item;
  const std::size_t len = keys_[key_]->entry_length();
  switch (window_.take(forward, len, decl_.record_size, &item)) {
    case KeyWindow::Take::kNone:
      return false;
    case KeyWindow::Take::kEnd:
      error_ = kRecordNotAvailable;
      return true;
    case KeyWindow::Take::kRecord:
      break;
  }
  if (item.damage != 0) halt(item.damage);
  std::memcpy(buffer_.data(), item.record, decl_.record_size);
  // The window now knows the position and key_cursor_ does not; settle_key_cursor fetches it when
  // neighbour needs it.
  key_cursor_in_window_ = true;
  current_ = item.n;
  current_seq_ = item.seq;
  current_gen_ = item.generation;
  record_cursor_ = current_;
  mode_ = Mode::kAt;
  error_ = kOk;
  return true;
}

void IndexedFile::settle_key_cursor() {
  if (!key_cursor_in_window_) return;
  window_.taken_cursor(keys_[key_]->entry_length(), &key_cursor_);
  key_cursor_in_window_ = false;
}

// neighbour must run before fill, because it may still have to settle key_cursor_ from the old
// window.
void IndexedFile::fill_window(bool forward) {
  RecordNumber first = 0;
  KeyFile::Cursor& c = seq_cursor_;
  const bool found = neighbour(forward, &first, &c);
  window_.fill({decl_, key_, *keys_[key_], geometry_, header_.slot_count, slots_,
                header_.live_count, header_.counter, env_},
               found ? &c : nullptr, forward);
}

// Takes one of three routes: a requested hold, the window in key order, or a single slot in record
// order. The first and last build the record in seq_record_ and touch buffer_ only in commit, so a
// miss leaves the buffer and the current record as they were.
void IndexedFile::read_sequential(bool forward) {
  ensure_open(forward ? "NEXT" : "PREVIOUS");
  holds_.end();
  os_error_ = 0;
  RecordNumber n = 0;
  KeyFile::Cursor& c = seq_cursor_;
  std::vector<std::uint8_t>& record = seq_record_;
  record.resize(decl_.record_size);

  SlotCopy v;
  // False means slot n is out of range or no longer live; the caller decides whether that is an
  // ordinary miss or damage.
  const auto verify = [&](bool fresh) {
    if (!slots_.read(n, &v, fresh) || v.state != kLive) return false;
    std::memcpy(record.data(), v.record, decl_.record_size);
    if (order_ == Order::kKey) {
      // The record must carry the key value its entry says.
      seq_entry_.resize(c.entry.size());
      make_entry(decl_, key_, record.data(), n, seq_entry_.data());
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
    if (order_ == Order::kKey) {
      std::swap(key_cursor_, c);
      key_cursor_in_window_ = false;
    }
    error_ = kOk;
  };

  if (holds_.asked()) {
    holds_.forget_request();
    window_.drop();  // the cursor moves by this read alone
    {
      // This lock covers only the search. It is released before take_hold, which can wait on
      // another station.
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
    // The record may have been rewritten or deleted between the two locks, so the slot is read
    // from the file, not from cached blocks. If it is gone, the new hold is given up and the
    // cursor stays.
    if (!verify(true)) {
      holds_.end();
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
  // neighbour found this slot live under the same lock, so a failure here is damage, not a missing
  // record.
  if (!verify(false)) halt(kInvalidDataFile);
  commit();
}

// The cached step comes last in the condition because it moves the cursor. A requested or standing
// hold rules it out, since read_sequential must take or end holds.
Status IndexedFile::next(Direction toward) {
  const bool forward = toward == Direction::kForward;
  // Read-ahead: while nothing asked for a fresh view, steps within what is cached need
  // neither a lock nor a read, nor read_sequential's set-up.
  const bool cached =
      fd_ >= 0 && snapshot_valid_ && !holds_.asked() && holds_.held() == 0 &&
      (order_ == Order::kKey ? next_in_window(forward) : next_in_read_ahead(forward));
  if (!cached) read_sequential(forward);
  return last();
}

// Moves the cursor only; buffer_ and current_ keep the last record read. Running out of records
// stops the loop early and still returns kOk: with live records 3 and 5 ahead, skip(4) ends on 5.
Status IndexedFile::skip(long n) {
  ensure_open("SKIP");
  IoLock lock(*this, LockKind::kShared);
  refresh();
  window_.drop();  // the cursor moves past what was read ahead
  error_ = kOk;
  const bool forward = n > 0;
  for (long i = 0; i < (n < 0 ? -n : n); ++i) {
    RecordNumber r = 0;
    KeyFile::Cursor c;
    if (!neighbour(forward, &r, &c)) break;
    mode_ = Mode::kAt;
    record_cursor_ = r;
    if (order_ == Order::kKey) {
      key_cursor_ = c;
      key_cursor_in_window_ = false;
    }
  }
  return last();
}

// Looks with neighbour and discards the result, so a following next still returns that record. A
// closed file counts as at its end instead of failing.
bool IndexedFile::at_end(Direction toward) {
  if (fd_ < 0) return true;
  IoLock lock(*this, LockKind::kShared);
  refresh();
  RecordNumber r = 0;
  KeyFile::Cursor c;
  return !neighbour(toward == Direction::kForward, &r, &c);
}

// Reads by number and leaves the sequential cursor alone, so next goes on from where it was. The
// hold request is used up even when the read fails.
Status IndexedFile::read(RecordNumber record) {
  ensure_open("GET");
  holds_.end();
  os_error_ = 0;
  const bool hold = holds_.asked();
  holds_.forget_request();
  if (record == 0) {
    current_ = 0;
    error_ = kRecordNotFound;
    return last();
  }
  SlotCopy v;
  if (hold) {
    {
      IoLock lock(*this, LockKind::kShared);
      refresh();
      // Checked first so that no hold is taken, or waited for, on a slot without a live record.
      if (!slots_.live(record)) {
        error_ = kRecordNotFound;
        return last();
      }
    }
    if (!take_hold(record)) return last();
  }
  IoLock lock(*this, LockKind::kShared);
  refresh();
  if (!slots_.read(record, &v, hold) || v.state != kLive) {
    if (hold) holds_.end();
    error_ = kRecordNotFound;
    return last();
  }
  std::memcpy(buffer_.data(), v.record, decl_.record_size);
  current_ = record;
  current_seq_ = v.seq;
  current_gen_ = v.generation;
  error_ = kOk;
  return last();
}

Status IndexedFile::read_by_key(std::size_t key) {
  ensure_open("GET");
  holds_.end();
  os_error_ = 0;
  if (!keys_usable_) halt(kRebuildKeys);
  IoLock lock(*this, LockKind::kShared);
  refresh();
  KeyFile& kf = *keys_[key];
  std::vector<std::uint8_t> e(kf.entry_length());
  // Record number 0 sorts ahead of the real entries with this key value, so the search lands on
  // the first of them. Only the key bytes are then compared, as the record numbers differ.
  make_entry(decl_, key, buffer_.data(), 0, e.data());
  KeyFile::Cursor c;
  if (!kf.first_at_or_after(e.data(), c) ||
      std::memcmp(c.entry.data(), e.data(), decl_.key_length(key)) != 0) {
    error_ = kRecordNotFound;
    return last();
  }
  const RecordNumber n = entry_record(c.entry.data() + c.entry.size() - 4);
  SlotCopy v;
  // An entry that leads to no live record means the keys and data disagree, so the key file is
  // reported.
  if (!slots_.read(n, &v, false) || v.state != kLive) halt(kInvalidKeyFile);
  std::memcpy(buffer_.data(), v.record, decl_.record_size);
  current_ = n;
  current_seq_ = v.seq;
  current_gen_ = v.generation;
  error_ = kOk;
  return last();
}

// Only notes the request; the hold is taken by a later read or read_sequential through take_hold.
Status IndexedFile::hold(std::optional<int> limit_seconds) {
  ensure_open("HOLD");
  holds_.ask(limit_seconds);
  error_ = kOk;
  return last();
}

Status IndexedFile::release() {
  ensure_open("RELEASE");
  // The zero test is needed because current_ can be 0 too, and the two would then match with
  // nothing held.
  if (holds_.held() == 0 || holds_.held() != current_) {
    error_ = kRecordNotAvailable;
    return last();
  }
  holds_.end();
  error_ = kOk;
  return last();
}

// On failure the hold's error and system code become the file's own, so callers just return.
bool IndexedFile::take_hold(RecordNumber n) {
  const Status s = holds_.take(n, read_only_);
  if (s.ok()) return true;
  error_ = s.code();
  os_error_ = s.os_error();
  return false;
}

}  // namespace kestrel::data
