// Opening, creating and closing a data file: the checks an open makes of the data and key
// files, the work names a create goes through, and what a close leaves behind.
#include <cerrno>
#include <cstring>

#include "core/text.h"
#include "data/bytes.h"
#include "data/crc32c.h"
#include "data/file_internals.h"

namespace kestrel::data {

using namespace internal;

namespace {

// The errno that a refused read-write open leaves when the host fell back to reading
// only; 0 when errno holds something else (a host that gave no reason).
int refusal_errno(int e) {
  return e == EACCES || e == EROFS || e == EPERM ? e : 0;
}

// The errno of a lock refused because another descriptor holds a conflicting lock.
int conflict_errno(int e) {
  return e == EAGAIN || e == EACCES ? e : 0;
}

// Names are used literally inside the data directory: nothing that could leave it.
bool valid_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// Extensions the service uses for key files and their work files.
bool reserved_extension(std::string_view ext) {
  const std::string up = to_upper(ext);
  return up == "IXT" || up == "IXN" || up == "IXJ" || up == "IXS" ||
         (up.size() == 3 && up[0] == 'I' && up[1] == 'X' && up[2] >= '1' && up[2] <= '9');
}

}  // namespace

Status IndexedFile::open(Sharing sharing) {
  const bool exclusive = sharing == Sharing::kExclusive;
  os_error_ = 0;
  lock_errno_ = 0;
  int code = kOk;
  try {
    code = open_checked(exclusive);
  } catch (const Halt& h) {
    // What an open meets (a lock or a read the host refuses, damage while repairing a
    // change cut short) is its result like any other reason the file cannot be used.
    code = h.code();
    os_error_ = h.os_code();
  }
  error_ = code;
  if (code != kOk && code != kReadOnly) {
    // A failed open leaves nothing open (unless the file was open already).
    if (code != kFileAlreadyOpen) close_files();
  }
  return last();
}

void IndexedFile::close_files() {
  for (auto& k : keys_)
    k->close();
  keys_.clear();
  journal_.close();
  if (fd_ >= 0) env_.close(fd_);
  fd_ = -1;
}

std::unique_ptr<KeyFile> IndexedFile::make_key(std::size_t k) {
  auto kf = std::make_unique<KeyFile>(env_, paths().key(k), decl_.key_length(k), name_);
  kf->on_damage = [this] { mark_keys_damaged(); };
  return kf;
}

void IndexedFile::open_journal() {
  // Made when missing; a station that cannot make it cannot write, and says so then.
  if (!read_only_) journal_.open(paths().journal());
}

int IndexedFile::usable_name() const {
  if (!valid_name(name_)) return kInvalidFilename;
  if (reserved_extension(extension_of(name_))) return kInvalidExtension;
  const std::string& dir = service_.directory();
  if (!env_.directory_exists(dir.empty() ? "." : dir)) return kPathNotFound;
  return kOk;
}

int IndexedFile::open_checked(bool exclusive) {
  if (fd_ >= 0) return kFileAlreadyOpen;
  if (const int nc = usable_name(); nc != kOk) return nc;

  bool read_only = false;
  const int fd = env_.open(paths().data(), false, &read_only);
  if (fd < 0) {
    os_error_ = -fd;
    return open_error_code(-fd);
  }
  // A file that opened for reading only: the host refused the read-write open just
  // before, and a successful open leaves errno as that refusal set it.
  const int write_refusal = read_only ? refusal_errno(errno) : 0;
  fd_ = fd;
  read_only_ = read_only;
  exclusive_ = exclusive;
  // Exclusive use needs the write lock, which a descriptor open for reading only cannot
  // take (the host would answer EBADF): the refusal of the write open is the reason.
  if (exclusive && read_only) {
    os_error_ = write_refusal;
    return kAccessDenied;
  }
  if (const int lc = lock_open_byte(exclusive); lc != kOk) return lc;

  IoLock lock(*this, LockKind::kShared);
  header_ = Header{};
  int os = 0;
  const int hc = read_header(&os);
  if (hc != kOk) {
    os_error_ = os;
    return hc;
  }
  const int key_code = open_keys();
  keys_usable_ = key_code == kOk;
  if (key_code != kOk && !exclusive) return key_code;
  open_journal();
  if (keys_usable_ && keys_[0]->header().busy != KeyFile::kIdle) {
    // A station died in the middle of a change while others had the file open: repair
    // it and go on, without exclusive access.
    if (!settle_busy(false)) {
      keys_usable_ = false;
      if (!exclusive) return kRebuildKeys;
    }
  }
  if (keys_usable_) {
    load_state();
    std::uint64_t size = 0;
    const OsError se = env_.file_size(fd_, &size);
    if (!se.ok()) {
      os_error_ = se.code;
      return kAccessDenied;
    }
    if (header_.slot_count > 0 &&
        size < geometry_.offset(header_.slot_count) + geometry_.slot_size) {
      return kInvalidDataFile;  // cut short
    }
  }
  start_use();
  return read_only_ ? kReadOnly : kOk;
}

int IndexedFile::lock_open_byte(bool exclusive) {
  // The open byte: shared by every station that has the file open, exclusive for one.
  const LockKind kind = exclusive ? LockKind::kExclusive : LockKind::kShared;
  const auto start = env_.now();
  for (;;) {
    const LockResult r = env_.lock(fd_, kind, kOpenByte, 1);
    if (r == LockResult::kGranted) return kOk;
    if (r == LockResult::kError) {
      os_error_ = errno;
      return read_only_ ? kAccessDenied : kSharingViolation;
    }
    // Another station's lock: the host's answer is kept for the halt box.
    lock_errno_ = conflict_errno(errno);
    // Another station's exclusive lock (a rebuild) is waited for while the stale wait is
    // set; an exclusive open fails at once while others have the file open.
    const auto wait = service_.stale_wait();
    if (exclusive || !wait || env_.now() - start >= *wait) return kFileLocked;
    env_.sleep_for(kPoll);
    service_.run_wait_hook();
  }
}

int IndexedFile::open_keys() {
  // Key files: usable only when present, valid and matching this data file. The first
  // one also holds the data file's state.
  int key_code = kOk;
  const bool others_open = env_.lock_conflicts(fd_, LockKind::kExclusive, kOpenByte, 1);
  keys_.clear();
  for (std::size_t k = 0; k < decl_.keys.size(); ++k) {
    auto kf = make_key(k);
    int kos = 0;
    const int c = kf->open(&kos);
    int code = kOk;
    if (c == kFileNotFound || c == kInvalidKeyFile) {
      // Key files are derived data: a damaged one is rebuilt like a missing one.
      code = kRebuildKeys;
    } else if (c != kOk) {
      os_error_ = kos;
      code = open_error_code(kos);
    } else if (kf->header().signature != decl_.key_signature(k)) {
      code = kInvalidKeyDeclaration;
    } else if (kf->header().file_id != header_.file_id ||
               (k > 0 && !keys_.empty() && kf->header().counter != keys_[0]->header().counter) ||
               (k == 0 && (kf->header().busy == KeyFile::kDamaged ||
                           (!kf->header().clean && !others_open)))) {
      // Written for another data file, behind the others after a crash, found damaged,
      // or not complete on disk while no station has the file open (a machine crash
      // loses key pages that were not synced).
      code = kRebuildKeys;
    }
    if (code != kOk && key_code == kOk) key_code = code;
    keys_.push_back(std::move(kf));
  }
  return key_code;
}

void IndexedFile::start_use() {
  drop_blocks();
  snapshot_valid_ = true;
  wrote_ = false;
  current_ = 0;
  holds_.end();
  holds_.forget_request();
  order_ = Order::kNone;
}

int IndexedFile::read_header(int* os_error) {
  std::uint8_t b[kSlotsStart];
  std::size_t got = 0;
  const OsError e = env_.pread(fd_, b, sizeof b, 0, &got);
  if (!e.ok()) {
    *os_error = e.code;
    return kIoError;
  }
  if (got < kSlotsStart) return kInvalidDataFile;
  bool layout_differs = false;
  for (std::uint64_t copy = 0; copy < 2; ++copy) {
    const std::uint8_t* p = b + copy * kHeaderSize;
    if (std::memcmp(p, kMagic, 8) != 0 || get32(p + 508) != crc32c(p, 508)) continue;
    if (get32(p + 8) != kVersion || get32(p + 12) != decl_.record_size ||
        get64(p + 16) != signature_ || get32(p + 32) != geometry_.slot_size) {
      layout_differs = true;
      continue;
    }
    header_.file_id = get64(p + 24);
    return kOk;
  }
  return layout_differs ? kInvalidRecordDeclaration : kInvalidDataFile;
}

OsError IndexedFile::write_header() {
  std::uint8_t p[kHeaderSize] = {};
  std::memcpy(p, kMagic, 8);
  put32(p + 8, kVersion);
  put32(p + 12, decl_.record_size);
  put64(p + 16, signature_);
  put64(p + 24, header_.file_id);
  put32(p + 32, static_cast<std::uint32_t>(geometry_.slot_size));
  put32(p + 508, crc32c(p, 508));
  for (std::uint64_t copy = 0; copy < 2; ++copy) {
    const OsError e = env_.pwrite(fd_, p, kHeaderSize, copy * kHeaderSize);
    if (!e.ok()) return e;
  }
  return {};
}

void IndexedFile::load_state() {
  const KeyFile::Header& h = keys_[0]->header();
  header_.counter = h.counter;
  header_.slot_count = h.slot_count;
  header_.live_count = h.live_count;
  header_.free_head = h.free_head;
}

Status IndexedFile::create() {
  os_error_ = 0;
  error_ = kOk;
  if (fd_ >= 0) {
    error_ = kFileAlreadyOpen;
  } else if (!decl_.create) {
    error_ = kNoCreateAttribute;
  } else {
    error_ = usable_name();
  }
  if (error_ != kOk) return last();
  // A new file is made complete under a work name and then renamed into place, so that
  // a crash never leaves a part-made data or key file under the real names. A data file
  // that exists by now was made by another station since this one found none: it is
  // opened as it is, never made empty (it may hold that station's records already).
  if (env_.exists(paths().data())) return open(Sharing::kShared);
  const std::string work = paths().work("IXN");
  bool made_by_other = false;
  const int fd = claim_work_file(work, &made_by_other);
  if (made_by_other) return open(Sharing::kShared);
  if (fd < 0) return last();
  fd_ = fd;
  if (env_.lock(fd_, LockKind::kExclusive, kOpenByte, 1) != LockResult::kGranted) {
    env_.close(fd_);
    fd_ = -1;
    error_ = kFileLocked;
    return last();
  }
  exclusive_ = true;
  read_only_ = false;
  header_ = Header{};
  header_.file_id = new_file_id();
  header_.counter = new_counter(0);
  const auto fail = [&](int code, int os) {
    error_ = code;
    os_error_ = os;
    keys_.clear();
    if (fd_ >= 0) env_.close(fd_);
    fd_ = -1;
    (void)env_.remove(work);
    return last();
  };
  OsError e = env_.truncate(fd_, 0);
  if (e.ok()) e = write_header();
  if (e.ok()) e = env_.sync(fd_);
  if (!e.ok()) return fail(kAccessDenied, e.code);
  int os = 0;
  if (const int kc = make_empty_keys(&os); kc != kOk) return fail(kc, os);
  // Our open descriptor and its lock follow the file to its real name.
  const OsError re = env_.rename_no_replace(work, paths().data());
  if (!re.ok()) {
    // EEXIST: the name was taken meanwhile. A data file that another station has just
    // created (and holds) is a lock; a name that does not lead to a file (a dangling
    // symbolic link) is taken by something that is not a data file.
    const bool created_by_other = re.code == EEXIST && env_.exists(paths().data());
    (void)fail(open_error_code(re.code), re.code);
    return created_by_other ? open(Sharing::kShared) : last();  // that station's file, as it is
  }
  open_journal();
  keys_usable_ = true;
  start_use();
  return last();
}

int IndexedFile::claim_work_file(const std::string& work, bool* made_by_other) {
  int fd = env_.open(work, true, nullptr);
  if (fd == -EEXIST) {
    // A work file: left by a crash, or another station creating the file right now. That
    // station is waited for while the stale wait is set (stations starting together on
    // a new directory); its file is then opened.
    const auto start = env_.now();
    for (;;) {
      const int other = env_.open(work, false, nullptr);
      const bool busy =
          other >= 0 && env_.lock_conflicts(other, LockKind::kExclusive, kOpenByte, 1);
      if (other >= 0) env_.close(other);
      if (env_.exists(paths().data())) {
        *made_by_other = true;
        return -1;
      }
      if (!busy) break;
      const auto wait = service_.stale_wait();
      if (!wait || env_.now() - start >= *wait) {
        error_ = kFileLocked;
        return -1;
      }
      env_.sleep_for(kPoll);
      service_.run_wait_hook();
    }
    (void)env_.remove(work);
    fd = env_.open(work, true, nullptr);
  }
  if (fd < 0) {
    os_error_ = -fd;
    error_ = open_error_code(-fd);
  }
  return fd;
}

KeyFile::Header IndexedFile::new_key_header(std::size_t k) const {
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
  return kh;
}

int IndexedFile::make_empty_keys(int* os_error) {
  keys_.clear();
  const std::string key_work = paths().work("IXT");
  for (std::size_t k = 0; k < decl_.keys.size(); ++k) {
    OsError be = build_key_file(env_, key_work, decl_.key_length(k), new_key_header(k), {});
    if (be.ok()) be = env_.rename(key_work, paths().key(k));
    auto kf = make_key(k);
    int kos = 0;
    if (!be.ok() || kf->open(&kos) != kOk) {
      *os_error = be.ok() ? kos : be.code;
      return *os_error != 0 ? open_error_code(*os_error) : kInvalidKeyFile;
    }
    keys_.push_back(std::move(kf));
  }
  return kOk;
}

Status IndexedFile::close() {
  os_error_ = 0;
  if (fd_ < 0) {
    error_ = kFileNotOpen;
    return last();
  }
  error_ = kOk;
  if (wrote_ && keys_usable_ && !read_only_) {
    // Mark the key files clean when they are complete: synced, matching the data. This
    // is best effort: keys left unmarked are only rebuilt at the next open.
    try {
      IoLock lock(*this, LockKind::kExclusive);
      refresh();
      bool synced = true;
      for (auto& k : keys_)
        synced = synced && k->sync().ok();
      if (synced) {
        // The first key file last: it holds the state that the others must match.
        for (std::size_t k = keys_.size(); k-- > 0;) {
          keys_[k]->header().clean = true;
          keys_[k]->write_header();
        }
      }
    } catch (const Halt&) {
    }
  }
  holds_.end();
  close_files();
  forget_file();
  return last();
}

// What this object learnt of the file it had open: nothing of it may be taken for the
// file it opens next (the same table names another fund's registry then).
void IndexedFile::forget_file() {
  slots_.forget();
  window_.drop();
  header_ = Header{};
  snapshot_valid_ = false;
  wrote_ = false;
  exclusive_ = false;
  read_only_ = false;
  keys_usable_ = false;
  current_ = 0;
  current_seq_ = 0;
  current_gen_ = 0;
  order_ = Order::kNone;
}

void IndexedFile::ensure_open(const char* operation) {
  if (fd_ >= 0) return;
  (void)open(Sharing::kExclusive);
  // The halt names the host's answer to the call that failed: for a file held by another
  // station, the lock that its lock refused.
  if (fd_ < 0)
    throw Halt(name_.empty() ? std::string("ERROR IN ") + operation : name_, error_,
               error_ == kFileLocked && os_error_ == 0 ? lock_errno_ : os_error_);
}

}  // namespace kestrel::data
