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

void IndexedFile::begin_change() {
  KeyFile& first = *keys_[0];
  if (first.header().clean) {
    // The first change since the keys were last complete on disk: mark them incomplete
    // durably, so that a machine crash before the next clean close asks for a rebuild.
    first.header().clean = false;
    first.write_header();
    const OsError e = first.sync();
    if (!e.ok()) {
      change_marked_ = true;  // a failed sync is never taken back as if nothing happened
      halt(kIoError, e.code);
    }
  }
}

void IndexedFile::commit_change(const SlotStore::Write& w) {
  if (journal_fd_ < 0) halt(kIoError, EACCES);
  // The key headers after the change: the new counter, and the data file's state in the
  // first one.
  const std::uint64_t counter = header_.counter + 1;
  std::vector<KeyFile::Header> after(keys_.size());
  std::vector<std::array<std::uint8_t, KeyFile::kHeaderBytes>> header_bytes(keys_.size());
  Journal j;
  j.file_id = header_.file_id;
  j.base_counter = header_.counter;
  j.slot = w.n;
  j.slot_seq = w.seq;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    for (const auto& [no, bytes] : keys_[k]->dirty_pages()) {
      j.items.push_back({static_cast<std::uint32_t>(k),
                         std::uint64_t{no} * KeyFile::kPageSize,
                         {bytes, KeyFile::kPageSize}});
    }
  }
  for (std::size_t k = keys_.size(); k-- > 0;) {
    KeyFile::Header h = keys_[k]->header();
    h.counter = counter;
    h.clean = false;
    if (k == 0) {
      h.busy = KeyFile::kIdle;
      h.slot_count = header_.slot_count;
      h.live_count = header_.live_count;
      h.free_head = header_.free_head;
    }
    after[k] = h;
    keys_[k]->header_bytes(h, header_bytes[k].data());
    j.items.push_back({static_cast<std::uint32_t>(k), 0, header_bytes[k]});
  }
  // 1. The journal, complete, before any byte of the change reaches a key file.
  encode_journal(j, &journal_bytes_);
  const OsError je = env_.pwrite(journal_fd_, journal_bytes_.data(), journal_bytes_.size(), 0);
  if (!je.ok()) halt(kIoError, je.code);
  // 2. Pages beyond the end of the key files: nothing refers to them yet, so that a full
  //    disk shows here, before the record is written.
  for (auto& kf : keys_)
    kf->write_dirty(true);
  // 3. The busy mark: from here a station that finds this change cut short repairs it.
  change_marked_ = true;
  KeyFile::Header mark = keys_[0]->disk_header();
  mark.busy = KeyFile::kChanging;
  keys_[0]->write_header(mark);
  // 4. The record, made durable: success is reported only after this sync.
  slots_.put(w);
  window_.drop();
  sync_data();
  // 5. The key pages and headers, the first key file last.
  for (auto& kf : keys_)
    kf->write_dirty(false);
  for (std::size_t k = keys_.size(); k-- > 0;) {
    keys_[k]->header() = after[k];
    keys_[k]->write_header();
  }
  header_.counter = counter;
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
  if (journal_fd_ < 0 || read_only_) return false;
  KeyFile& first = *keys_[0];
  std::uint8_t head[kJournalHead];
  std::size_t got = 0;
  OsError e = env_.pread(journal_fd_, head, sizeof head, 0, &got);
  if (!e.ok()) halt(kIoError, e.code);
  const std::size_t len = got == sizeof head ? journal_length(head) : 0;
  if (len == 0) return false;
  std::vector<std::uint8_t> bytes(len);
  e = env_.pread(journal_fd_, bytes.data(), len, 0, &got);
  if (!e.ok()) halt(kIoError, e.code);
  Journal j;
  if (got != len || !decode_journal(bytes.data(), len, &j) || j.file_id != header_.file_id ||
      j.base_counter != first.header().counter || j.slot == 0) {
    return false;
  }
  for (const JournalItem& it : j.items) {
    if (it.key >= keys_.size()) return false;
  }
  // Did the record reach the data file? Then the change happened (it may have been
  // acknowledged): finish it. Otherwise nothing of it reached the key pages: undo the
  // mark.
  std::vector<std::uint8_t> slot(geometry_.slot_size, 0);
  e = env_.pread(fd_, slot.data(), geometry_.slot_size, geometry_.offset(j.slot), &got);
  if (!e.ok()) halt(kIoError, e.code);
  SlotCopy v;
  const bool landed =
      decode_slot(slot.data(), geometry_.copy_size, &v) && v.copy >= 0 && v.seq == j.slot_seq;
  if (landed) {
    // Pages first, headers last (the journal holds them in that order).
    for (const JournalItem& it : j.items)
      keys_[it.key]->write_raw(it.offset, it.bytes.data(), it.bytes.size());
  } else {
    KeyFile::Header h = first.header();
    h.busy = KeyFile::kIdle;
    first.write_header(h);
  }
  return true;
}

bool IndexedFile::run_change(const std::function<void()>& change) {
  change_marked_ = false;
  try {
    change();
  } catch (const Halt& h) {
    if (change_marked_ || h.code() != kIoError || write_error_code(h.os_code()) != kDiskFull) throw;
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

// ---- writing -------------------------------------------------------------------------------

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
  if (journal_fd_ < 0 && keys_usable_) {
    *code = journal_errno_ != 0 ? open_error_code(journal_errno_) : kAccessDenied;
    *os_error = journal_errno_;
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
  if (!may_write("ADD", false)) return result();
  IoLock lock(*this, LockKind::kExclusive);
  refresh();
  if (!keys_usable_) halt(kRebuildKeys);
  if (refuses_buffer(0)) return result();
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
    begin_change();
    if (n > header_.slot_count) slots_.preallocate(geometry_.offset(n) + geometry_.slot_size);
    w = slots_.prepare(n, kLive, 0, buffer_.data(), true);
    header_.free_head = next_free;
    header_.slot_count = std::max(header_.slot_count, n);
    ++header_.live_count;
    update_keys(nullptr, buffer_.data(), n);
    commit_change(w);
  });
  if (!written) return result();
  current_ = n;
  current_seq_ = w.seq;
  current_gen_ = w.generation;
  error_ = kOk;
  return result();
}

Status IndexedFile::rewrite() {
  if (!may_write("PUT", true)) return result();
  IoLock lock(*this, LockKind::kExclusive);
  refresh();
  std::vector<std::uint8_t> old;
  if (!read_current(&old)) return result();
  if (refuses_buffer(current_)) return result();
  SlotStore::Write w;
  const bool written = run_change([&] {
    begin_change();
    w = slots_.prepare(current_, kLive, 0, buffer_.data(), false);
    update_keys(old.data(), buffer_.data(), current_);
    commit_change(w);
  });
  if (!written) return result();
  current_seq_ = w.seq;
  if (holds_.held() == current_) holds_.end();
  error_ = kOk;
  return result();
}

Status IndexedFile::erase() {
  if (!may_write("DELETE", true)) return result();
  IoLock lock(*this, LockKind::kExclusive);
  refresh();
  std::vector<std::uint8_t> old;
  if (!read_current(&old)) return result();
  // Another station's hold refuses the delete, unless this station took that hold over
  // as abandoned.
  const bool taken_over = holds_.taken_over(current_);
  if (!taken_over && env_.lock_conflicts(fd_, LockKind::kExclusive, kHoldBase + current_, 1)) {
    error_ = kRecordNotAvailable;
    return result();
  }
  const bool written = run_change([&] {
    begin_change();
    const SlotStore::Write w = slots_.prepare(current_, kFree, header_.free_head, nullptr, false);
    header_.free_head = current_;
    --header_.live_count;
    update_keys(old.data(), nullptr, current_);
    commit_change(w);
  });
  if (!written) return result();
  holds_.end();
  current_ = 0;
  error_ = kOk;
  return result();
}

}  // namespace kestrel::data
