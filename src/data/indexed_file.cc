#include "data/indexed_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <random>

#include "core/text.h"
#include "data/bytes.h"
#include "data/crc32c.h"
#include "data/journal.h"

namespace kestrel::data {
namespace {

// Data file format (doc/file-format.md). Never change these constants without a new
// format version.
constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'L', 'D', 'A', 'T'};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint64_t kHeaderSize = 512;  // each of the two header copies
constexpr std::uint64_t kSlotsStart = 2 * kHeaderSize;
constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kBlockSectors = 8;  // cached unit: 4 KiB
constexpr std::uint64_t kMaxReadAhead = 8;  // blocks read at once while reading forwards
constexpr std::size_t kBlockLimit = 1024;   // blocks kept: 4 MiB
constexpr std::uint8_t kLive = 'L';
constexpr std::uint8_t kFree = 'F';
// A slot holds two copies of its record, each: state, generation, sequence, next free,
// the record, CRC-32C. A write goes to the older copy; the newest intact one counts.
constexpr std::size_t kCopyOverhead = 17;

// Lock bytes lie far beyond any data offset (some network file systems make byte-range
// locks mandatory for I/O).
constexpr std::uint64_t kLockBase = std::uint64_t{1} << 40;
constexpr std::uint64_t kOpenByte = kLockBase;
constexpr std::uint64_t kIoByte = kLockBase + 1;
constexpr std::uint64_t kHoldBase = kLockBase + (std::uint64_t{1} << 32);

constexpr auto kPoll = std::chrono::milliseconds(50);

int open_error_code(int os) {
  switch (os) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case ENAMETOOLONG:
      return kInvalidFilename;
    case EISDIR:
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:  // the name is taken by something that is not a data file
    case ELOOP:   // a name that leads round a loop of symbolic links
      return kAccessDenied;
    case ETXTBSY:
    case EBUSY:
      return kSharingViolation;
    default:
      return kAccessDenied;
  }
}

std::uint64_t random64() {
  std::random_device rd;
  return (std::uint64_t{rd()} << 32) ^ rd() ^ 0x4B45535452454Cull;
}

std::uint64_t new_file_id() {
  return random64();
}

// The change counter of a new set of key files: random, so that a key file left from
// an earlier set never matches the counter of a later one. The low half leaves room to
// count changes.
std::uint64_t new_counter(std::uint64_t old) {
  for (;;) {
    const std::uint64_t c = random64() & ~std::uint64_t{0xFFFFFFFF};
    if (c != (old & ~std::uint64_t{0xFFFFFFFF}) && c != 0) return c;
  }
}

// Sequence numbers of a slot's copies compare as serial numbers.
bool newer(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// The base name (without extension) and the extension of a file name.
std::string_view base_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// Names are used literally inside the data directory: nothing that could leave it.
bool valid_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// Extensions the service uses for key files and their work files.
bool reserved_extension(std::string_view ext) {
  const std::string up = to_upper(ext);
  return up == "IXT" || up == "IXN" || up == "IXJ" ||
         (up.size() == 3 && up[0] == 'I' && up[1] == 'X' && up[2] >= '1' && up[2] <= '9');
}

}  // namespace

// One slot as read: its newest intact copy.
struct IndexedFile::SlotView {
  std::uint8_t state = 0;  // kLive, kFree, or 0: never (completely) written
  std::uint32_t generation = 0;
  std::uint32_t seq = 0;
  std::uint32_t next = 0;
  const std::uint8_t* record = nullptr;
  int copy = -1;  // the copy it came from; -1 when none is intact
};

// A new copy of a slot, ready to be written.
struct IndexedFile::SlotWrite {
  RecordNumber n = 0;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t seq = 0;
  std::uint32_t generation = 0;
};

// Decodes the two copies of a slot. False when neither copy is intact and the slot is
// not a never-written one (all zeros): damage, or a first write that a power loss cut
// short, which the rebuild that follows a power loss frees.
bool IndexedFile::decode_slot(const std::uint8_t* s, std::size_t copy_size, SlotView* v) {
  int best = -1;
  std::uint32_t best_seq = 0;
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t* c = s + static_cast<std::size_t>(i) * copy_size;
    if ((c[0] != kLive && c[0] != kFree) || get32(c + copy_size - 4) != crc32c(c, copy_size - 4))
      continue;
    const std::uint32_t seq = get32(c + 5);
    if (best < 0 || newer(seq, best_seq)) {
      best = i;
      best_seq = seq;
    }
  }
  if (best < 0) {
    *v = IndexedFile::SlotView{};
    return all_zero(s, 2 * copy_size);
  }
  const std::uint8_t* c = s + static_cast<std::size_t>(best) * copy_size;
  v->state = c[0];
  v->generation = get32(c + 1);
  v->seq = best_seq;
  v->next = get32(c + 9);
  v->record = c + 13;
  v->copy = best;
  return true;
}

// The short per-operation lock: shared for reading, exclusive for writing.
class IndexedFile::IoLock {
 public:
  IoLock(IndexedFile& f, LockKind kind) : f_(f) {
    if (f_.env_.lock_wait(f_.fd_, kind, kIoByte, 1) != LockResult::kGranted) {
      f_.halt(kSharingViolation, errno);
    }
    f_.io_kind_ = kind;
  }
  ~IoLock() { f_.env_.unlock(f_.fd_, kIoByte, 1); }
  IoLock(const IoLock&) = delete;
  IoLock& operator=(const IoLock&) = delete;

 private:
  IndexedFile& f_;
};

IndexedFile::IndexedFile(Service& service, const FileDecl& decl, std::string name)
    : service_(service),
      env_(service.env()),
      decl_(decl),
      signature_(decl.signature()),
      copy_size_(decl.record_size + kCopyOverhead),
      slot_size_(2 * copy_size_),
      per_sector_(kSector / slot_size_),
      buffer_(decl.record_size, 0) {
  set_name(std::move(name));
  clear(ClearKind::kBlank);
}

IndexedFile::~IndexedFile() {
  if (fd_ >= 0) close();
}

void IndexedFile::set_name(std::string name) {
  std::string n(trim_right(name));
  if (n.find('.') == std::string::npos && !n.empty()) n += ".DAT";
  name_ = std::move(n);
}

std::string IndexedFile::data_path() const {
  return service_.path(name_);
}

std::string IndexedFile::key_path(std::size_t key) const {
  return service_.path(std::string(base_of(name_)) + ".IX" + std::to_string(key + 1));
}

std::string IndexedFile::journal_path() const {
  return service_.path(std::string(base_of(name_)) + ".IXJ");
}

std::vector<std::string> IndexedFile::file_paths() const {
  std::vector<std::string> paths{data_path()};
  for (std::size_t k = 0; k < decl_.keys.size(); ++k)
    paths.push_back(key_path(k));
  paths.push_back(journal_path());
  return paths;
}

void IndexedFile::halt(int code, int os) const {
  throw Halt(name_, code, os);
}

void IndexedFile::clear(ClearKind kind) {
  clear_record(decl_, kind, buffer_.data());
}

// ---- opening and closing -------------------------------------------------------------

void IndexedFile::open_shared() {
  open(false);
}
void IndexedFile::open_exclusive() {
  open(true);
}

void IndexedFile::open(bool exclusive) {
  os_error_ = 0;
  const int code = open_checked(exclusive);
  error_ = code;
  if (code != kOk && code != kReadOnly) {
    // A failed open leaves nothing open (unless the file was open already).
    if (code != kFileAlreadyOpen) close_files();
  }
}

void IndexedFile::close_files() {
  for (auto& k : keys_)
    k->close();
  keys_.clear();
  if (journal_fd_ >= 0) env_.close(journal_fd_);
  journal_fd_ = -1;
  if (fd_ >= 0) env_.close(fd_);
  fd_ = -1;
}

std::unique_ptr<KeyFile> IndexedFile::make_key(std::size_t k) {
  auto kf = std::make_unique<KeyFile>(env_, key_path(k), decl_.key_length(k), name_);
  kf->on_damage = [this] { mark_keys_damaged(); };
  return kf;
}

void IndexedFile::open_journal() {
  if (journal_fd_ >= 0 || read_only_) return;
  // Made when missing; a station that cannot make it cannot write, and says so then.
  int fd = env_.open(journal_path(), false, nullptr);
  if (fd == -ENOENT) fd = env_.open(journal_path(), true, nullptr);
  if (fd == -EEXIST) fd = env_.open(journal_path(), false, nullptr);
  journal_fd_ = fd >= 0 ? fd : -1;
}

int IndexedFile::open_checked(bool exclusive) {
  if (fd_ >= 0) return kFileAlreadyOpen;
  if (!valid_name(name_)) return kInvalidFilename;
  if (reserved_extension(extension_of(name_))) return kInvalidExtension;
  const std::string& dir = service_.directory();
  if (!env_.directory_exists(dir.empty() ? "." : dir)) return kPathNotFound;

  bool read_only = false;
  const int fd = env_.open(data_path(), false, &read_only);
  if (fd < 0) {
    os_error_ = -fd;
    return open_error_code(-fd);
  }
  fd_ = fd;
  read_only_ = read_only;
  exclusive_ = exclusive;

  // The open byte: shared by every station that has the file open, exclusive for one.
  const LockKind kind = exclusive ? LockKind::kExclusive : LockKind::kShared;
  const auto start = env_.now();
  for (;;) {
    const LockResult r = env_.lock(fd_, kind, kOpenByte, 1);
    if (r == LockResult::kGranted) break;
    if (r == LockResult::kError) {
      os_error_ = errno;
      return read_only_ ? kAccessDenied : kSharingViolation;
    }
    // Another station's exclusive lock (a rebuild) is waited for while the stale wait is
    // set; an exclusive open fails at once while others have the file open.
    const auto wait = service_.stale_wait();
    if (exclusive || !wait || env_.now() - start >= *wait) return kFileLocked;
    env_.sleep_for(kPoll);
  }

  IoLock lock(*this, LockKind::kShared);
  header_ = Header{};
  int os = 0;
  const int hc = read_header(&os);
  if (hc != kOk) {
    os_error_ = os;
    return hc;
  }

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
    if (header_.slot_count > 0 && size < slot_offset(header_.slot_count) + slot_size_) {
      return kInvalidDataFile;  // cut short
    }
  }

  drop_blocks();
  snapshot_valid_ = true;
  wrote_ = false;
  current_ = 0;
  held_ = 0;
  hold_pending_ = false;
  order_ = Order::kNone;
  return read_only_ ? kReadOnly : kOk;
}

int IndexedFile::read_header(int* os_error) {
  std::uint8_t b[kSlotsStart];
  std::size_t got = 0;
  const OsError e = env_.pread(fd_, b, sizeof b, 0, &got);
  if (!e.ok()) {
    *os_error = e.code;
    return kAccessDenied;
  }
  if (got < kSlotsStart) return kInvalidDataFile;
  bool layout_differs = false;
  for (std::uint64_t copy = 0; copy < 2; ++copy) {
    const std::uint8_t* p = b + copy * kHeaderSize;
    if (std::memcmp(p, kMagic, 8) != 0 || get32(p + 508) != crc32c(p, 508)) continue;
    if (get32(p + 8) != kVersion || get32(p + 12) != decl_.record_size ||
        get64(p + 16) != signature_ || get32(p + 32) != slot_size_) {
      layout_differs = true;
      continue;
    }
    header_.file_id = get64(p + 24);
    return kOk;
  }
  return layout_differs ? kInvalidRecordDeclaration : kInvalidDataFile;
}

void IndexedFile::write_header() {
  std::uint8_t p[kHeaderSize] = {};
  std::memcpy(p, kMagic, 8);
  put32(p + 8, kVersion);
  put32(p + 12, decl_.record_size);
  put64(p + 16, signature_);
  put64(p + 24, header_.file_id);
  put32(p + 32, static_cast<std::uint32_t>(slot_size_));
  put32(p + 508, crc32c(p, 508));
  for (std::uint64_t copy = 0; copy < 2; ++copy) {
    const OsError e = env_.pwrite(fd_, p, kHeaderSize, copy * kHeaderSize);
    if (!e.ok()) halt(kIoError, e.code);
  }
}

void IndexedFile::load_state() {
  const KeyFile::Header& h = keys_[0]->header();
  header_.counter = h.counter;
  header_.slot_count = h.slot_count;
  header_.live_count = h.live_count;
  header_.free_head = h.free_head;
}

void IndexedFile::begin_change() {
  KeyFile& first = *keys_[0];
  if (first.header().clean) {
    // The first change since the keys were last complete on disk: mark them incomplete
    // durably, so that a machine crash before the next clean close asks for a rebuild.
    first.header().clean = false;
    first.write_header();
    const OsError e = first.sync();
    if (!e.ok()) halt(kIoError, e.code);
  }
}

void IndexedFile::commit_change(const SlotWrite& w) {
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
  KeyFile::Header mark = keys_[0]->disk_header();
  mark.busy = KeyFile::kChanging;
  keys_[0]->write_header(mark);
  // 4. The record, made durable: success is reported only after this sync.
  put_slot(w);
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
  std::vector<std::uint8_t> slot(slot_size_, 0);
  e = env_.pread(fd_, slot.data(), slot_size_, slot_offset(j.slot), &got);
  if (!e.ok()) halt(kIoError, e.code);
  SlotView v;
  const bool landed =
      decode_slot(slot.data(), copy_size_, &v) && v.copy >= 0 && v.seq == j.slot_seq;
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

void IndexedFile::create() {
  os_error_ = 0;
  error_ = kOk;
  if (fd_ >= 0) {
    error_ = kFileAlreadyOpen;
    return;
  }
  if (!decl_.create) {
    error_ = kNoCreateAttribute;
    return;
  }
  if (!valid_name(name_)) {
    error_ = kInvalidFilename;
    return;
  }
  if (reserved_extension(extension_of(name_))) {
    error_ = kInvalidExtension;
    return;
  }
  const std::string& dir = service_.directory();
  if (!env_.directory_exists(dir.empty() ? "." : dir)) {
    error_ = kPathNotFound;
    return;
  }
  // A new file is made complete under a work name and then renamed into place, so that
  // a crash never leaves a part-made data or key file under the real names. A file that
  // exists already is made empty in place, under the exclusive lock.
  const bool existing = env_.exists(data_path());
  const std::string work = service_.path(std::string(base_of(name_)) + ".IXN");
  const auto fail = [&](int code, int os) {
    error_ = code;
    os_error_ = os;
    keys_.clear();
    if (fd_ >= 0) env_.close(fd_);
    fd_ = -1;
    if (!existing) (void)env_.remove(work);
  };
  int fd = existing ? env_.open(data_path(), false, nullptr) : env_.open(work, true, nullptr);
  if (!existing && fd == -EEXIST) {
    // A work file: left by a crash, or another station creating the file right now.
    const int other = env_.open(work, false, nullptr);
    const bool busy = other >= 0 && env_.lock_conflicts(other, LockKind::kExclusive, kOpenByte, 1);
    if (other >= 0) env_.close(other);
    if (busy) {
      error_ = kFileLocked;
      return;
    }
    (void)env_.remove(work);
    fd = env_.open(work, true, nullptr);
  }
  if (fd < 0) {
    os_error_ = -fd;
    error_ = open_error_code(-fd);
    return;
  }
  fd_ = fd;
  if (env_.lock(fd_, LockKind::kExclusive, kOpenByte, 1) != LockResult::kGranted) {
    env_.close(fd_);
    fd_ = -1;
    error_ = kFileLocked;
    return;
  }
  exclusive_ = true;
  read_only_ = false;
  header_ = Header{};
  header_.file_id = new_file_id();
  header_.counter = new_counter(0);
  OsError e = env_.truncate(fd_, 0);
  if (e.ok()) {
    write_header();
    e = env_.sync(fd_);
  }
  if (!e.ok()) {
    fail(kAccessDenied, e.code);
    return;
  }
  keys_.clear();
  const std::string key_work = service_.path(std::string(base_of(name_)) + ".IXT");
  for (std::size_t k = 0; k < decl_.keys.size(); ++k) {
    KeyFile::Header kh;
    kh.signature = decl_.key_signature(k);
    kh.file_id = header_.file_id;
    kh.counter = header_.counter;
    kh.clean = true;
    OsError be = KeyFile::build(env_, key_work, decl_.key_length(k), kh, {});
    if (be.ok()) be = env_.rename(key_work, key_path(k));
    auto kf = make_key(k);
    int kos = 0;
    if (!be.ok() || kf->open(&kos) != kOk) {
      fail(be.ok() ? kAccessDenied : open_error_code(be.code), be.ok() ? kos : be.code);
      return;
    }
    keys_.push_back(std::move(kf));
  }
  if (!existing) {
    // Our open descriptor and its lock follow the file to its real name.
    const OsError re = env_.rename_no_replace(work, data_path());
    if (!re.ok()) {
      // EEXIST: the name was taken meanwhile. A data file that another station has just
      // created (and holds) is a lock; a name that does not lead to a file (a dangling
      // symbolic link) is taken by something that is not a data file.
      const bool created_by_other = re.code == EEXIST && env_.exists(data_path());
      fail(created_by_other ? kFileLocked : open_error_code(re.code), re.code);
      return;
    }
  }
  open_journal();
  keys_usable_ = true;
  drop_blocks();
  snapshot_valid_ = true;
  wrote_ = false;
  current_ = 0;
  held_ = 0;
  hold_pending_ = false;
  order_ = Order::kNone;
}

void IndexedFile::close() {
  os_error_ = 0;
  if (fd_ < 0) {
    error_ = kFileNotOpen;
    return;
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
  end_hold();
  close_files();
  drop_blocks();
  current_ = 0;
  order_ = Order::kNone;
}

void IndexedFile::ensure_open(const char* operation) {
  if (fd_ >= 0) return;
  open(true);
  if (fd_ < 0)
    throw Halt(name_.empty() ? std::string("ERROR IN ") + operation : name_, error_, os_error_);
}

// ---- change detection ------------------------------------------------------------------

void IndexedFile::refresh() {
  if (!keys_usable_) {
    snapshot_valid_ = true;
    return;
  }
  KeyFile& first = *keys_[0];
  const std::uint64_t seen = header_.counter;
  first.reload_header();
  if (first.header().busy != KeyFile::kIdle) (void)settle_busy(true);
  if (first.header().counter != seen) {
    drop_blocks();
    for (std::size_t k = 1; k < keys_.size(); ++k) {
      keys_[k]->reload_header();
      if (keys_[k]->header().counter != first.header().counter) halt(kInvalidKeyFile);
    }
  }
  load_state();
  snapshot_valid_ = true;
}

void IndexedFile::sync_data() {
  const OsError e = env_.sync(fd_);
  // A failed sync is never retried as if nothing happened: the writes may be lost.
  if (!e.ok()) halt(kIoError, e.code);
}

void IndexedFile::drop_read_ahead() {
  drop_blocks();
  snapshot_valid_ = false;
  error_ = kOk;
}

// ---- slots -------------------------------------------------------------------------------

std::uint64_t IndexedFile::slot_offset(RecordNumber n) const {
  const std::uint64_t i = n - 1;
  return kSlotsStart + (i / per_sector_) * kSector + (i % per_sector_) * slot_size_;
}

const std::uint8_t* IndexedFile::cached_slot(RecordNumber n) {
  // 32-bit arithmetic: record numbers and slots per sector both fit.
  const std::uint32_t i = n - 1;
  const auto per = static_cast<std::uint32_t>(per_sector_);
  const std::uint32_t sector = i / per;
  const std::uint64_t block = sector / kBlockSectors;
  const std::uint64_t at = std::uint64_t{sector % kBlockSectors} * kSector +
                           std::uint64_t{i - sector * per} * slot_size_;
  if (block == memo_block_ && memo_bytes_ != nullptr && at + slot_size_ <= memo_bytes_->size()) {
    return memo_bytes_->data() + at;
  }
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    if (blocks_.size() + kMaxReadAhead > kBlockLimit) drop_blocks();
    // Read ahead more while the misses run forwards, one block for a jump.
    read_ahead_ = block == last_miss_ + 1 ? std::min(read_ahead_ * 2, kMaxReadAhead) : 1;
    last_miss_ = block;
    std::vector<std::uint8_t> data(read_ahead_ * kBlockSectors * kSector);
    std::size_t got = 0;
    const OsError e = env_.pread(fd_, data.data(), data.size(),
                                 kSlotsStart + block * kBlockSectors * kSector, &got);
    if (!e.ok()) halt(kIoError, e.code);
    constexpr std::size_t kBlockBytes = kBlockSectors * kSector;
    for (std::uint64_t k = read_ahead_; k-- > 0;) {
      const std::size_t from = k * kBlockBytes;
      if (from >= got && k > 0) continue;
      const std::size_t to = std::min(got, from + kBlockBytes);
      std::vector<std::uint8_t> one(data.begin() + static_cast<long>(std::min(from, got)),
                                    data.begin() + static_cast<long>(to));
      it = blocks_.insert_or_assign(block + k, std::move(one)).first;
    }
    if (read_ahead_ > 1) last_miss_ = block + read_ahead_ - 1;
  }
  if (at + slot_size_ > it->second.size()) halt(kInvalidDataFile);  // the file was cut short
  memo_block_ = block;
  memo_bytes_ = &it->second;
  return it->second.data() + at;
}

bool IndexedFile::read_slot(RecordNumber n, SlotView* v, bool fresh) {
  if (n == 0 || n > header_.slot_count) return false;
  const std::uint8_t* s = nullptr;
  if (fresh) {
    fresh_slot_.resize(slot_size_);
    std::size_t got = 0;
    const OsError e = env_.pread(fd_, fresh_slot_.data(), slot_size_, slot_offset(n), &got);
    if (!e.ok()) halt(kIoError, e.code);
    if (got != slot_size_) halt(kInvalidDataFile);
    s = fresh_slot_.data();
  } else {
    s = cached_slot(n);
  }
  if (!decode_slot(s, copy_size_, v)) halt(kInvalidDataFile);
  return true;
}

IndexedFile::SlotWrite IndexedFile::prepare_slot(RecordNumber n, std::uint8_t state,
                                                 std::uint32_t next, const std::uint8_t* record,
                                                 bool new_generation) {
  // The slot as the file holds it now (zeros beyond the end): the new copy goes over
  // the older or broken one.
  std::vector<std::uint8_t> now(slot_size_, 0);
  std::size_t got = 0;
  const OsError e = env_.pread(fd_, now.data(), slot_size_, slot_offset(n), &got);
  if (!e.ok()) halt(kIoError, e.code);
  SlotView v;
  if (!decode_slot(now.data(), copy_size_, &v)) {
    // Neither copy intact: only a free slot is written over (the rebuild found it torn).
    v = SlotView{};
    if (state == kLive && !new_generation) halt(kInvalidDataFile);
  }
  SlotWrite w;
  w.n = n;
  const int target = v.copy < 0 ? 0 : 1 - v.copy;
  w.offset = slot_offset(n) + static_cast<std::uint64_t>(target) * copy_size_;
  w.seq = v.seq + 1 == 0 ? 1 : v.seq + 1;
  w.generation = new_generation ? v.generation + 1 : v.generation;
  w.bytes.assign(copy_size_, 0);
  std::uint8_t* c = w.bytes.data();
  c[0] = state;
  put32(c + 1, w.generation);
  put32(c + 5, w.seq);
  put32(c + 9, next);
  if (record) std::memcpy(c + 13, record, decl_.record_size);
  put32(c + copy_size_ - 4, crc32c(c, copy_size_ - 4));
  return w;
}

void IndexedFile::put_slot(const SlotWrite& w) {
  const OsError e = env_.pwrite(fd_, w.bytes.data(), w.bytes.size(), w.offset);
  if (!e.ok()) halt(kIoError, e.code);
  // Keep a cached block in step with what was written.
  const std::uint64_t sector = (w.n - 1) / per_sector_;
  auto it = blocks_.find(sector / kBlockSectors);
  if (it != blocks_.end()) {
    const std::uint64_t slot_at =
        (sector % kBlockSectors) * kSector + ((w.n - 1) % per_sector_) * slot_size_;
    // A slot new at the end of the file: its other copy is the zeros the file grew by.
    if (slot_at + slot_size_ > it->second.size()) it->second.resize(slot_at + slot_size_, 0);
    std::memcpy(it->second.data() + slot_at + (w.offset - slot_offset(w.n)), w.bytes.data(),
                copy_size_);
  }
}

void IndexedFile::preallocate(std::uint64_t end) {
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

const std::uint8_t* IndexedFile::slot_if_cached(RecordNumber n) {
  if (n == 0 || n > header_.slot_count) return nullptr;
  const std::uint32_t i = n - 1;
  const auto per = static_cast<std::uint32_t>(per_sector_);
  const std::uint32_t sector = i / per;
  const std::uint64_t block = sector / kBlockSectors;
  const std::uint64_t at = std::uint64_t{sector % kBlockSectors} * kSector +
                           std::uint64_t{i - sector * per} * slot_size_;
  const std::vector<std::uint8_t>* bytes = nullptr;
  if (block == memo_block_ && memo_bytes_ != nullptr) {
    bytes = memo_bytes_;
  } else {
    const auto it = blocks_.find(block);
    if (it == blocks_.end()) return nullptr;
    bytes = &it->second;
    memo_block_ = block;
    memo_bytes_ = bytes;
  }
  return at + slot_size_ <= bytes->size() ? bytes->data() + at : nullptr;
}

std::size_t IndexedFile::cached_bytes() const {
  std::size_t bytes = 0;
  for (const auto& entry : blocks_)
    bytes += entry.second.capacity();
  for (const auto& k : keys_)
    bytes += k->cached_bytes();
  return bytes;
}

void IndexedFile::drop_blocks() {
  blocks_.clear();
  memo_block_ = UINT64_MAX;
  memo_bytes_ = nullptr;
}

bool IndexedFile::live(RecordNumber n) {
  if (n == 0 || n > header_.slot_count) return false;
  SlotView v;
  if (!decode_slot(cached_slot(n), copy_size_, &v)) halt(kInvalidDataFile);
  return v.state == kLive;
}

// ---- keys ---------------------------------------------------------------------------------

void IndexedFile::make_entry(std::size_t key, const std::uint8_t* record, RecordNumber n,
                             std::uint8_t* out) const {
  decl_.key_value(key, record, out);
  const std::size_t len = decl_.key_length(key);
  for (int i = 0; i < 4; ++i)
    out[len + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
}

RecordNumber IndexedFile::entry_record(const std::vector<std::uint8_t>& e) const {
  const std::size_t len = e.size() - 4;
  return RecordNumber{e[len]} << 24 | RecordNumber{e[len + 1]} << 16 |
         RecordNumber{e[len + 2]} << 8 | RecordNumber{e[len + 3]};
}

bool IndexedFile::find_duplicate(std::size_t key, const std::uint8_t* record, RecordNumber except) {
  if (decl_.keys[key].duplicates) return false;
  KeyFile& kf = *keys_[key];
  std::vector<std::uint8_t> e(kf.entry_length());
  make_entry(key, record, 0, e.data());
  const std::size_t len = decl_.key_length(key);
  KeyFile::Cursor c;
  for (bool found = kf.first_at_or_after(e.data(), c); found; found = kf.step(c, true)) {
    if (std::memcmp(c.entry.data(), e.data(), len) != 0) return false;
    if (entry_record(c.entry) != except) return true;
  }
  return false;
}

bool IndexedFile::duplicate(std::size_t key) {
  ensure_open("DUPLICATE");
  error_ = kOk;
  if (decl_.keys[key].duplicates || !keys_usable_) return false;
  IoLock lock(*this, LockKind::kShared);
  refresh();
  return find_duplicate(key, buffer_.data(), current_);
}

// ---- sequential reading ------------------------------------------------------------------

void IndexedFile::set_order() {
  ensure_open("SET");
  order_ = Order::kRecord;
  mode_ = Mode::kEnds;
  snapshot_valid_ = false;
  error_ = kOk;
}

void IndexedFile::set_order(std::size_t key) {
  ensure_open("SET");
  order_ = Order::kKey;
  key_ = key;
  mode_ = Mode::kEnds;
  snapshot_valid_ = false;
  error_ = kOk;
}

void IndexedFile::position(std::size_t key) {
  position(key, 0);
}

void IndexedFile::position(std::size_t key, RecordNumber record) {
  ensure_open("SET");
  order_ = Order::kKey;
  key_ = key;
  mode_ = Mode::kBefore;
  before_.assign(decl_.key_length(key) + 4, 0);
  make_entry(key, buffer_.data(), record, before_.data());
  snapshot_valid_ = false;
  error_ = kOk;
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

bool IndexedFile::next_key_in_read_ahead(bool forward) {
  if (mode_ != Mode::kAt || !keys_usable_) return false;
  KeyFile::Cursor& c = seq_cursor_;
  c = key_cursor_;
  const int step = keys_[key_]->step_cached(c, forward);
  if (step < 0) return false;
  if (step == 0) {
    error_ = kRecordNotAvailable;
    return true;
  }
  const RecordNumber n = entry_record(c.entry);
  const std::uint8_t* slot = slot_if_cached(n);
  if (slot == nullptr) return false;
  SlotView v;
  if (!decode_slot(slot, copy_size_, &v)) halt(kInvalidDataFile);
  if (v.state != kLive) halt(kInvalidKeyFile);
  seq_entry_.resize(c.entry.size());
  make_entry(key_, v.record, n, seq_entry_.data());
  if (seq_entry_ != c.entry) halt(kInvalidKeyFile);
  std::memcpy(buffer_.data(), v.record, decl_.record_size);
  std::swap(key_cursor_, c);
  current_ = n;
  current_seq_ = v.seq;
  current_gen_ = v.generation;
  record_cursor_ = n;
  error_ = kOk;
  return true;
}

void IndexedFile::read_sequential(bool forward) {
  ensure_open(forward ? "NEXT" : "PREVIOUS");
  // Read-ahead: while nothing asked for a fresh view, steps within what is cached need
  // neither a lock nor a read.
  if (snapshot_valid_ && !hold_pending_ && held_ == 0 &&
      (order_ == Order::kKey ? next_key_in_read_ahead(forward) : next_in_read_ahead(forward))) {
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
  if (!neighbour(forward, &n, &c)) {
    error_ = kRecordNotAvailable;
    return;
  }
  if (!verify(false)) halt(order_ == Order::kKey ? kInvalidKeyFile : kInvalidDataFile);
  commit();
}

void IndexedFile::next() {
  read_sequential(true);
}
void IndexedFile::previous() {
  read_sequential(false);
}

void IndexedFile::skip(long n) {
  ensure_open("SKIP");
  IoLock lock(*this, LockKind::kShared);
  refresh();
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

void IndexedFile::read(RecordNumber record) {
  ensure_open("GET");
  end_hold();
  os_error_ = 0;
  const bool hold = hold_pending_;
  hold_pending_ = false;
  if (record == 0) {
    current_ = 0;
    error_ = kRecordNotFound;
    return;
  }
  SlotView v;
  if (hold) {
    {
      IoLock lock(*this, LockKind::kShared);
      refresh();
      if (!live(record)) {
        error_ = kRecordNotFound;
        return;
      }
    }
    if (!take_hold(record)) return;
  }
  IoLock lock(*this, LockKind::kShared);
  refresh();
  if (!read_slot(record, &v, hold) || v.state != kLive) {
    if (hold) end_hold();
    error_ = kRecordNotFound;
    return;
  }
  std::memcpy(buffer_.data(), v.record, decl_.record_size);
  current_ = record;
  current_seq_ = v.seq;
  current_gen_ = v.generation;
  error_ = kOk;
}

void IndexedFile::read_by_key(std::size_t key) {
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
    return;
  }
  const RecordNumber n = entry_record(c.entry);
  SlotView v;
  if (!read_slot(n, &v, false) || v.state != kLive) halt(kInvalidKeyFile);
  std::memcpy(buffer_.data(), v.record, decl_.record_size);
  current_ = n;
  current_seq_ = v.seq;
  current_gen_ = v.generation;
  error_ = kOk;
}

std::uint32_t IndexedFile::record_count() {
  ensure_open("RECORDS");
  IoLock lock(*this, LockKind::kShared);
  refresh();
  error_ = kOk;
  return header_.live_count;
}

// ---- holds -------------------------------------------------------------------------------

void IndexedFile::hold(std::optional<int> limit_seconds) {
  ensure_open("HOLD");
  hold_pending_ = true;
  hold_limit_ = limit_seconds;
  error_ = kOk;
}

bool IndexedFile::take_hold(RecordNumber n) {
  const auto start = env_.now();
  const auto stale = service_.stale_wait();
  for (int attempt = 0;; ++attempt) {
    const LockResult r = env_.lock(fd_, LockKind::kExclusive, kHoldBase + n, 1);
    if (r == LockResult::kGranted) {
      held_ = n;
      hold_forced_ = false;
      return true;
    }
    if (r == LockResult::kError) {
      error_ = read_only_ ? kAccessDenied : kSharingViolation;
      os_error_ = errno;
      return false;
    }
    const auto waited = env_.now() - start;
    if (stale && waited >= *stale) {
      // Held without a sign of life for the stale wait: treat it as abandoned.
      held_ = n;
      hold_forced_ = true;
      return true;
    }
    if (hold_limit_) {
      if (*hold_limit_ <= 0 ? attempt >= 1 : waited >= std::chrono::seconds(*hold_limit_)) {
        error_ = kRecordHeld;
        return false;
      }
      if (*hold_limit_ <= 0) continue;  // one more try at once
    }
    env_.sleep_for(kPoll);
    if (!hold_limit_) service_.run_wait_hook();
  }
}

void IndexedFile::end_hold() {
  if (held_ != 0 && !hold_forced_ && fd_ >= 0) env_.unlock(fd_, kHoldBase + held_, 1);
  held_ = 0;
  hold_forced_ = false;
}

void IndexedFile::release() {
  ensure_open("RELEASE");
  if (held_ == 0 || held_ != current_) {
    error_ = kRecordNotAvailable;
    return;
  }
  end_hold();
  error_ = kOk;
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
      make_entry(k, before, n, old_entry.data());
    }
    if (after) {
      new_entry.assign(keys_[k]->entry_length(), 0);
      make_entry(k, after, n, new_entry.data());
    }
    if (before && after && old_entry == new_entry) continue;  // the key did not change
    if (before) keys_[k]->erase(old_entry.data());
    if (after) keys_[k]->insert(new_entry.data());
  }
}

bool IndexedFile::may_write(const char* operation, bool needs_current) {
  ensure_open(operation);
  os_error_ = 0;
  if (read_only_) {
    error_ = kAccessDenied;
    return false;
  }
  if (needs_current && current_ == 0) {
    error_ = kRecordNotAvailable;
    return false;
  }
  return true;
}

bool IndexedFile::read_current(std::vector<std::uint8_t>* record) {
  if (!keys_usable_) halt(kRebuildKeys);
  record->resize(decl_.record_size);
  SlotView v;
  if (!read_slot(current_, &v, true) || v.state != kLive || v.generation != current_gen_) {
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

void IndexedFile::add() {
  if (!may_write("ADD", false)) return;
  IoLock lock(*this, LockKind::kExclusive);
  refresh();
  if (!keys_usable_) halt(kRebuildKeys);
  if (refuses_buffer(0)) return;
  // A deleted slot first. The free list is a hint: a slot that is not free after a crash
  // ends the list rather than being overwritten.
  RecordNumber n = 0;
  std::uint32_t next_free = 0;
  if (header_.free_head != 0) {
    SlotView v;
    if (read_slot(header_.free_head, &v, true) && v.state != kLive &&
        v.next <= header_.slot_count) {
      n = header_.free_head;
      next_free = v.state == kFree ? v.next : 0;
    }
  }
  if (n == 0) {
    if (header_.slot_count == UINT32_MAX - 1) halt(kIoError, EFBIG);
    n = header_.slot_count + 1;
  }
  begin_change();
  if (n > header_.slot_count) preallocate(slot_offset(n) + slot_size_);
  const SlotWrite w = prepare_slot(n, kLive, 0, buffer_.data(), true);
  header_.free_head = next_free;
  header_.slot_count = std::max(header_.slot_count, n);
  ++header_.live_count;
  update_keys(nullptr, buffer_.data(), n);
  commit_change(w);
  current_ = n;
  current_seq_ = w.seq;
  current_gen_ = w.generation;
  error_ = kOk;
}

void IndexedFile::rewrite() {
  if (!may_write("PUT", true)) return;
  IoLock lock(*this, LockKind::kExclusive);
  refresh();
  std::vector<std::uint8_t> old;
  if (!read_current(&old)) return;
  if (refuses_buffer(current_)) return;
  begin_change();
  const SlotWrite w = prepare_slot(current_, kLive, 0, buffer_.data(), false);
  update_keys(old.data(), buffer_.data(), current_);
  commit_change(w);
  current_seq_ = w.seq;
  if (held_ == current_) end_hold();
  error_ = kOk;
}

void IndexedFile::erase() {
  if (!may_write("DELETE", true)) return;
  IoLock lock(*this, LockKind::kExclusive);
  refresh();
  std::vector<std::uint8_t> old;
  if (!read_current(&old)) return;
  // Another station's hold refuses the delete, unless this station took that hold over
  // as abandoned.
  const bool taken_over = held_ == current_ && hold_forced_;
  if (!taken_over && env_.lock_conflicts(fd_, LockKind::kExclusive, kHoldBase + current_, 1)) {
    error_ = kRecordNotAvailable;
    return;
  }
  begin_change();
  const SlotWrite w = prepare_slot(current_, kFree, header_.free_head, nullptr, false);
  header_.free_head = current_;
  --header_.live_count;
  update_keys(old.data(), nullptr, current_);
  commit_change(w);
  end_hold();
  current_ = 0;
  error_ = kOk;
}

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
