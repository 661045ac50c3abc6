// A data file: its name, its record buffer, what it keeps in memory of the file and the
// change detection that keeps that valid, and the duplicate check of its keys.
#include "data/indexed_file.h"

#include <cstring>

#include "core/text.h"
#include "data/file_internals.h"
#include "data/key_entry.h"

namespace kestrel::data {

using namespace internal;

// Leaves the file closed with a blank buffer of one record; decl is kept by reference and must
// outlive the object.
IndexedFile::IndexedFile(Service& service, const FileDecl& decl, std::string name)
    : service_(service),
      env_(service.env()),
      decl_(decl),
      signature_(decl.signature()),
      geometry_(decl.record_size),
      buffer_(decl.record_size, 0) {
  set_name(std::move(name));
  (void)clear(ClearKind::kBlank);
}

IndexedFile::~IndexedFile() {
  if (fd_ >= 0) (void)close();
}

void IndexedFile::set_name(std::string name) {
  std::string n(trim_right(name));
  // "ACCOUNTS" becomes "ACCOUNTS.DAT"; a name with a dot anywhere, or an empty one, stays as it
  // is.
  if (n.find('.') == std::string::npos && !n.empty()) n += ".DAT";
  name_ = std::move(n);
}

void IndexedFile::halt(int code, int os) const {
  throw Halt(name_, code, os);
}

Status IndexedFile::clear(ClearKind kind) {
  clear_record(decl_, kind, buffer_.data());
  return {};
}

// Call with the I/O lock held, so that no station changes the headers between these reads. The
// first key file's counter tells whether the cached blocks still match the file: if 41 was seen
// and 42 is read, they are dropped.
void IndexedFile::refresh() {
  if (!keys_usable_) {
    snapshot_valid_ = true;
    return;
  }
  KeyFile& first = *keys_[0];
  // Saved now because load_state renews header_ below.
  const std::uint64_t seen = header_.counter;
  first.reload_header();
  // Settled before the counters are compared, since finishing an interrupted change moves the
  // counter.
  if (first.header().busy != KeyFile::kIdle) (void)settle_busy(true);
  if (first.header().counter != seen) {
    drop_blocks();
    for (std::size_t k = 1; k < keys_.size(); ++k) {
      keys_[k]->reload_header();
      // A finished change writes the same counter to every key file, so a difference means that
      // they do not belong together.
      if (keys_[k]->header().counter != first.header().counter) halt(kInvalidKeyFile);
    }
  }
  load_state();
  snapshot_valid_ = true;
}

void IndexedFile::drop_blocks() {
  slots_.drop();
  window_.drop();
}

std::size_t IndexedFile::ReadAhead::bytes() const {
  std::size_t bytes = file_.slots_.bytes() + file_.window_.bytes();
  for (const auto& k : file_.keys_)
    bytes += k->cached_bytes();
  return bytes;
}

IndexedFile::State IndexedFile::state() {
  ensure_open("RECORDS");
  IoLock lock(*this, LockKind::kShared);
  refresh();
  error_ = kOk;
  return {header_.live_count, header_.counter};
}

IndexedFile::Opened IndexedFile::opened() const {
  Opened o;
  o.open = fd_ >= 0;
  o.exclusive = fd_ >= 0 && exclusive_;
  o.file_id = header_.file_id;
  int code = kOk, os_error = 0;
  // Left at its default, success, when changes are taken.
  if (refuses_changes(&code, &os_error)) o.changes = Status(code, os_error, name_);
  return o;
}

void IndexedFile::ReadAhead::drop() {
  file_.drop_blocks();
  file_.window_.restart();  // the pass takes up again from a small window
  // Makes the next read look at the file again instead of relying on the state in memory.
  file_.snapshot_valid_ = false;
  file_.error_ = kOk;
}

// Looks for the record's key value under a record number other than except. With the value in
// records 7 and 9 and except 7, the entry of 7 is passed over and 9 gives true.
bool IndexedFile::find_duplicate(std::size_t key, const std::uint8_t* record, RecordNumber except) {
  if (decl_.keys[key].duplicates) return false;
  KeyFile& kf = *keys_[key];
  std::vector<std::uint8_t> e(kf.entry_length());
  // Record number 0 puts the search at the first entry with this value.
  make_entry(decl_, key, record, 0, e.data());
  const std::size_t len = decl_.key_length(key);
  KeyFile::Cursor c;
  for (bool found = kf.first_at_or_after(e.data(), c); found; found = kf.step(c, true)) {
    // Entries are in key order, so the first different value ends the search.
    if (std::memcmp(c.entry.data(), e.data(), len) != 0) return false;
    if (entry_record(c.entry.data() + c.entry.size() - 4) != except) return true;
  }
  return false;
}

bool IndexedFile::duplicate(std::size_t key) {
  ensure_open("DUPLICATE");
  error_ = kOk;
  // Without usable keys nothing is searched, so false does not prove the value unique.
  if (decl_.keys[key].duplicates || !keys_usable_) return false;
  IoLock lock(*this, LockKind::kShared);
  refresh();
  // The current record is left out, so that it does not count as its own duplicate.
  return find_duplicate(key, buffer_.data(), current_);
}

}  // namespace kestrel::data
