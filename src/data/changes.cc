// Add, rewrite and delete: the journal of each change, and the repair of a change that a
// station which died left half done.
#include <cstring>

#include "data/bytes.h"
#include "data/crc32c.h"
#include "data/file_internals.h"
#include "data/journal.h"
#include "data/key_entry.h"

namespace kestrel::data {

using namespace internal;

void IndexedFile::commit_change(const SlotStore::Write& w) {
  journal_.commit(keys_, {header_, w.n, w.seq}, [&] {
    slots_.put(w);
    window_.drop();
    sync_data();
  });
  ++header_.counter;
  wrote_ = true;
}

bool IndexedFile::settle_busy(bool may_halt) {
  KeyFile& first = *keys_[0];
  const LockKind held = io_kind_;
  bool ok = true;
  if (first.header().busy == KeyFile::kChanging) {
    // Under the lock no running station is in the middle of a change: the one that set
    // the mark died. Its change is repaired under the write lock.
    if (held != LockKind::kExclusive) {
      env_.unlock(fd_, kIoByte, 1);
      if (env_.lock_wait(fd_, LockKind::kExclusive, kIoByte, 1) != LockResult::kGranted)
        halt(kSharingViolation, errno);
      io_kind_ = LockKind::kExclusive;
      first.reload_header();
    }
    if (first.header().busy == KeyFile::kChanging) ok = repair_change();
    if (held != LockKind::kExclusive) {
      env_.unlock(fd_, kIoByte, 1);
      if (env_.lock_wait(fd_, held, kIoByte, 1) != LockResult::kGranted)
        halt(kSharingViolation, errno);
      io_kind_ = held;
    }
    if (ok) {
      for (auto& kf : keys_) {
        kf->drop_cache();
        kf->reload_header();
      }
      drop_blocks();
      ok = first.header().busy == KeyFile::kIdle;
    }
  } else {
    ok = false;
  }
  if (!ok) {
    if (first.header().busy == KeyFile::kChanging) mark_keys_damaged();
    if (may_halt) halt(kInvalidKeyFile);
  }
  return ok;
}

bool IndexedFile::repair_change() {
  if (read_only_) return false;
  return journal_.repair(keys_, header_.file_id, [&](RecordNumber slot, std::uint32_t seq) {
    std::vector<std::uint8_t> bytes(geometry_.slot_size, 0);
    std::size_t got = 0;
    const OsError e =
        env_.pread(fd_, bytes.data(), geometry_.slot_size, geometry_.offset(slot), &got);
    if (!e.ok()) halt(kIoError, e.code);
    SlotCopy v;
    return decode_slot(bytes.data(), geometry_.copy_size, &v) && v.copy >= 0 && v.seq == seq;
  });
}

bool IndexedFile::run_change(const std::function<void()>& change) {
  journal_.reset();
  try {
    change();
  } catch (const Halt& h) {
    if (journal_.marked() || h.code() != kIoError || write_error_code(h.os_code()) != kDiskFull)
      throw;
    forget_unwritten_change();
    error_ = kDiskFull;
    os_error_ = h.os_code();
    return false;
  }
  return true;
}

void IndexedFile::forget_unwritten_change() {
  // What reached the files is harmless: zeros past the last slot, key pages past the
  // page count, a journal that no busy mark refers to. What this station holds in memory
  // of the change goes; the state is read back as the files have it.
  for (auto& kf : keys_) {
    kf->drop_cache();
    kf->reload_header();
  }
  slots_.forget();
  window_.drop();
  load_state();
}

void IndexedFile::mark_keys_damaged() {
  // Best effort: the next station to open the file rebuilds the keys instead of
  // stopping at the damage again.
  if (marking_damage_ || keys_.empty() || !keys_[0]->is_open() || read_only_) return;
  marking_damage_ = true;
  try {
    KeyFile::Header h = keys_[0]->disk_header();
    h.busy = KeyFile::kDamaged;
    keys_[0]->write_header(h);
    (void)keys_[0]->sync();
  } catch (const Halt&) {
  }
  marking_damage_ = false;
}

void IndexedFile::sync_data() {
  const OsError e = env_.sync(fd_);
  // A failed sync is never retried as if nothing happened: the writes may be lost.
  if (!e.ok()) halt(kIoError, e.code);
}

bool IndexedFile::refuses_buffer(RecordNumber except) {
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (find_duplicate(k, buffer_.data(), except)) {
      error_ = kDuplicateKey;
      return true;
    }
  }
  return false;
}

void IndexedFile::update_keys(const std::uint8_t* before, const std::uint8_t* after,
                              RecordNumber n) {
  std::vector<std::uint8_t> old_entry, new_entry;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (before) {
      old_entry.assign(keys_[k]->entry_length(), 0);
      make_entry(decl_, k, before, n, old_entry.data());
    }
    if (after) {
      new_entry.assign(keys_[k]->entry_length(), 0);
      make_entry(decl_, k, after, n, new_entry.data());
    }
    if (before && after && old_entry == new_entry) continue;  // the key did not change
    if (before) keys_[k]->erase(old_entry.data());
    if (after) keys_[k]->insert(new_entry.data());
  }
}

bool IndexedFile::refuses_changes(int* code, int* os_error) const {
  *os_error = 0;
  if (fd_ < 0) return false;
  if (read_only_) {
    *code = kAccessDenied;
    return true;
  }
  const Status journal = journal_.refusal();
  if (!journal.ok() && keys_usable_) {
    *code = journal.code();
    *os_error = journal.os_error();
    return true;
  }
  return false;
}

bool IndexedFile::may_write(const char* operation, bool needs_current) {
  ensure_open(operation);
  os_error_ = 0;
  // No change without its journal: a journal that cannot be opened (a link or a FIFO
  // planted under its name, a directory without room for it) refuses every write.
  if (refuses_changes(&error_, &os_error_)) return false;
  if (needs_current && current_ == 0) {
    error_ = kRecordNotAvailable;
    return false;
  }
  return true;
}

bool IndexedFile::read_current(std::vector<std::uint8_t>* record) {
  if (!keys_usable_) halt(kRebuildKeys);
  record->resize(decl_.record_size);
  SlotCopy v;
  if (!slots_.read(current_, &v, true) || v.state != kLive || v.generation != current_gen_) {
    error_ = kRecordNotAvailable;  // deleted, or the slot holds another record now
    return false;
  }
  if (v.seq != current_seq_) {
    // Written by another station since this one read it: writing now would lose that.
    error_ = kRecordChanged;
    return false;
  }
  std::memcpy(record->data(), v.record, decl_.record_size);
  return true;
}

Status IndexedFile::add() {
  if (!may_write("ADD", false)) return last();
  IoLock lock(*this, LockKind::kExclusive);
  refresh();
  if (!keys_usable_) halt(kRebuildKeys);
  if (refuses_buffer(0)) return last();
  // A deleted slot first. The free list is a hint: a slot that is not free after a crash
  // ends the list rather than being overwritten.
  RecordNumber n = 0;
  std::uint32_t next_free = 0;
  if (header_.free_head != 0) {
    SlotCopy v;
    if (slots_.read(header_.free_head, &v, true) && v.state != kLive &&
        v.next <= header_.slot_count) {
      n = header_.free_head;
      next_free = v.state == kFree ? v.next : 0;
    }
  }
  if (n == 0) {
    if (header_.slot_count == UINT32_MAX - 1) halt(kIoError, EFBIG);
    n = header_.slot_count + 1;
  }
  SlotStore::Write w;
  const bool written = run_change([&] {
    journal_.begin(*keys_[0]);
    if (n > header_.slot_count) slots_.preallocate(geometry_.offset(n) + geometry_.slot_size);
    w = slots_.prepare(n, kLive, 0, buffer_.data(), true);
    header_.free_head = next_free;
    header_.slot_count = std::max(header_.slot_count, n);
    ++header_.live_count;
    update_keys(nullptr, buffer_.data(), n);
    commit_change(w);
  });
  if (!written) return last();
  current_ = n;
  current_seq_ = w.seq;
  current_gen_ = w.generation;
  error_ = kOk;
  return last();
}

Status IndexedFile::rewrite() {
  if (!may_write("PUT", true)) return last();
  IoLock lock(*this, LockKind::kExclusive);
  refresh();
  std::vector<std::uint8_t> old;
  if (!read_current(&old)) return last();
  if (refuses_buffer(current_)) return last();
  SlotStore::Write w;
  const bool written = run_change([&] {
    journal_.begin(*keys_[0]);
    w = slots_.prepare(current_, kLive, 0, buffer_.data(), false);
    update_keys(old.data(), buffer_.data(), current_);
    commit_change(w);
  });
  if (!written) return last();
  current_seq_ = w.seq;
  if (holds_.held() == current_) holds_.end();
  error_ = kOk;
  return last();
}

Status IndexedFile::erase() {
  if (!may_write("DELETE", true)) return last();
  IoLock lock(*this, LockKind::kExclusive);
  refresh();
  std::vector<std::uint8_t> old;
  if (!read_current(&old)) return last();
  // Another station's hold refuses the delete, unless this station took that hold over
  // as abandoned.
  const bool taken_over = holds_.taken_over(current_);
  if (!taken_over && env_.lock_conflicts(fd_, LockKind::kExclusive, kHoldBase + current_, 1)) {
    error_ = kRecordNotAvailable;
    return last();
  }
  const bool written = run_change([&] {
    journal_.begin(*keys_[0]);
    const SlotStore::Write w = slots_.prepare(current_, kFree, header_.free_head, nullptr, false);
    header_.free_head = current_;
    --header_.live_count;
    update_keys(old.data(), nullptr, current_);
    commit_change(w);
  });
  if (!written) return last();
  holds_.end();
  current_ = 0;
  error_ = kOk;
  return last();
}

}  // namespace kestrel::data
