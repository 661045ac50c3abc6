#include "data/indexed_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <random>

#include "core/text.h"
#include "data/bytes.h"
#include "data/crc32c.h"

namespace kestrel::data {
namespace {

// Data file format (doc/file-format.md). Never change these constants without a new
// format version.
constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'L', 'D', 'A', 'T'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint64_t kHeaderSize = 512;  // each of the two header copies
constexpr std::uint64_t kSlotsStart = 2 * kHeaderSize;
constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kBlockSectors = 8;  // cached unit: 4 KiB
constexpr std::uint64_t kMaxReadAhead = 8;  // blocks read at once while reading forwards
constexpr std::size_t kBlockLimit = 1024;   // blocks kept: 4 MiB
constexpr std::uint8_t kLive = 'L';
constexpr std::uint8_t kFree = 'F';
constexpr std::size_t kSlotOverhead = 9;  // state, next free, CRC-32C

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
      return kAccessDenied;
    case ETXTBSY:
    case EBUSY:
      return kSharingViolation;
    default:
      return kAccessDenied;
  }
}

std::uint64_t new_file_id() {
  std::random_device rd;
  return (std::uint64_t{rd()} << 32) ^ rd() ^ 0x4B45535452454Cull;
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
  return up == "IXT" ||
         (up.size() == 3 && up[0] == 'I' && up[1] == 'X' && up[2] >= '1' && up[2] <= '9');
}

}  // namespace

// The short per-operation lock: shared for reading, exclusive for writing.
class IndexedFile::IoLock {
 public:
  IoLock(IndexedFile& f, LockKind kind) : f_(f) {
    if (f_.env_.lock_wait(f_.fd_, kind, kIoByte, 1) != LockResult::kGranted) {
      f_.halt(kSharingViolation, errno);
    }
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
      slot_size_(decl.record_size + kSlotOverhead),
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

std::vector<std::string> IndexedFile::file_paths() const {
  std::vector<std::string> paths{data_path()};
  for (std::size_t k = 0; k < decl_.keys.size(); ++k)
    paths.push_back(key_path(k));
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
    if (code != kFileAlreadyOpen) {
      for (auto& k : keys_)
        k->close();
      keys_.clear();
      if (fd_ >= 0) env_.close(fd_);
      fd_ = -1;
    }
  }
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
    auto kf = std::make_unique<KeyFile>(env_, key_path(k), decl_.key_length(k), name_);
    int kos = 0;
    const int c = kf->open(&kos);
    int code = kOk;
    if (c == kFileNotFound) {
      code = kRebuildKeys;
    } else if (c == kInvalidKeyFile) {
      code = kInvalidKeyFile;
    } else if (c != kOk) {
      os_error_ = kos;
      code = open_error_code(kos);
    } else if (kf->header().signature != decl_.key_signature(k)) {
      code = kInvalidKeyDeclaration;
    } else if (kf->header().file_id != header_.file_id ||
               (k > 0 && !keys_.empty() && kf->header().counter != keys_[0]->header().counter) ||
               (k == 0 && (kf->header().busy || (!kf->header().clean && !others_open)))) {
      // Written for another data file, behind the others after a crash, or left in the
      // middle of changes by a station that no longer runs (under this lock no running
      // station is in the middle of one).
      code = kRebuildKeys;
    }
    if (code != kOk && key_code == kOk) key_code = code;
    keys_.push_back(std::move(kf));
  }
  keys_usable_ = key_code == kOk;
  if (key_code != kOk && !exclusive) return key_code;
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
  // A mark in the page cache only: a station killed in the middle leaves it behind.
  first.header().busy = true;
  first.write_header();
}

void IndexedFile::end_change() {
  ++header_.counter;
  for (std::size_t k = keys_.size(); k-- > 0;) {
    KeyFile::Header& h = keys_[k]->header();
    h.counter = header_.counter;
    h.clean = false;
    if (k == 0) {
      h.busy = false;
      h.slot_count = header_.slot_count;
      h.live_count = header_.live_count;
      h.free_head = header_.free_head;
    }
    keys_[k]->write_header();
  }
  wrote_ = true;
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
    auto kf = std::make_unique<KeyFile>(env_, key_path(k), decl_.key_length(k), name_);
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
      fail(re.code == EEXIST ? kFileLocked : kAccessDenied, re.code);
      return;
    }
  }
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
  for (auto& k : keys_)
    k->close();
  keys_.clear();
  env_.close(fd_);
  fd_ = -1;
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
  // Under this lock no running station is in the middle of a change: one that died
  // there left the keys behind the data.
  if (first.header().busy) halt(kInvalidKeyFile);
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

bool IndexedFile::read_slot(RecordNumber n, std::uint8_t* state, std::uint32_t* next,
                            std::uint8_t* record, bool fresh) {
  if (n == 0 || n > header_.slot_count) return false;
  std::vector<std::uint8_t> own;
  const std::uint8_t* s = nullptr;
  if (fresh) {
    own.resize(slot_size_);
    std::size_t got = 0;
    const OsError e = env_.pread(fd_, own.data(), slot_size_, slot_offset(n), &got);
    if (!e.ok()) halt(kIoError, e.code);
    if (got != slot_size_) halt(kInvalidDataFile);
    s = own.data();
  } else {
    s = cached_slot(n);
  }
  const std::size_t body = slot_size_ - 4;
  if (s[0] == 0 && std::all_of(s, s + slot_size_, [](std::uint8_t b) { return b == 0; })) {
    *state = 0;  // never written: an append that did not complete
  } else if ((s[0] != kLive && s[0] != kFree) || get32(s + body) != crc32c(s, body)) {
    halt(kInvalidDataFile);
  } else {
    *state = s[0];
  }
  if (next) *next = get32(s + 1);
  if (record) std::memcpy(record, s + 5, decl_.record_size);
  return true;
}

void IndexedFile::write_slot(RecordNumber n, std::uint8_t state, std::uint32_t next,
                             const std::uint8_t* record) {
  std::vector<std::uint8_t> s(slot_size_, 0);
  s[0] = state;
  put32(s.data() + 1, next);
  if (record) std::memcpy(s.data() + 5, record, decl_.record_size);
  put32(s.data() + slot_size_ - 4, crc32c(s.data(), slot_size_ - 4));
  const OsError e = env_.pwrite(fd_, s.data(), slot_size_, slot_offset(n));
  if (!e.ok()) halt(kIoError, e.code);
  // Keep a cached block in step with what was written.
  const std::uint64_t sector = (n - 1) / per_sector_;
  auto it = blocks_.find(sector / kBlockSectors);
  if (it != blocks_.end()) {
    const std::uint64_t at =
        (sector % kBlockSectors) * kSector + ((n - 1) % per_sector_) * slot_size_;
    if (at + slot_size_ > it->second.size()) it->second.resize(at + slot_size_, 0);
    std::memcpy(it->second.data() + at, s.data(), slot_size_);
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
  // The state byte only: the record itself is checked when it is read.
  if (n == 0 || n > header_.slot_count) return false;
  const std::uint8_t state = cached_slot(n)[0];
  if (state != kLive && state != kFree && state != 0) halt(kInvalidDataFile);
  return state == kLive;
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
    if (slot[0] == kFree || slot[0] == 0) continue;  // deleted or never written
    const std::size_t body = slot_size_ - 4;
    if (slot[0] != kLive || get32(slot + body) != crc32c(slot, body)) halt(kInvalidDataFile);
    std::memcpy(buffer_.data(), slot + 5, decl_.record_size);
    current_ = r;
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
  const std::size_t body = slot_size_ - 4;
  if (slot[0] != kLive || get32(slot + body) != crc32c(slot, body)) {
    halt(slot[0] == kFree || slot[0] == 0 ? kInvalidKeyFile : kInvalidDataFile);
  }
  seq_entry_.resize(c.entry.size());
  make_entry(key_, slot + 5, n, seq_entry_.data());
  if (seq_entry_ != c.entry) halt(kInvalidKeyFile);
  std::memcpy(buffer_.data(), slot + 5, decl_.record_size);
  std::swap(key_cursor_, c);
  current_ = n;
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

  const auto verify = [&](bool fresh) {
    std::uint8_t state = 0;
    if (!read_slot(n, &state, nullptr, record.data(), fresh) || state != kLive) return false;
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
  std::vector<std::uint8_t> rec(decl_.record_size);
  std::uint8_t state = 0;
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
  if (!read_slot(record, &state, nullptr, rec.data(), hold) || state != kLive) {
    if (hold) end_hold();
    error_ = kRecordNotFound;
    return;
  }
  buffer_ = rec;
  current_ = record;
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
  std::vector<std::uint8_t> rec(decl_.record_size);
  std::uint8_t state = 0;
  if (!read_slot(n, &state, nullptr, rec.data(), false) || state != kLive) halt(kInvalidKeyFile);
  buffer_ = rec;
  current_ = n;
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
  std::uint8_t state = 0;
  if (!read_slot(current_, &state, nullptr, record->data(), true) || state != kLive) {
    error_ = kRecordNotAvailable;
    return false;
  }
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
    std::uint8_t state = 0;
    if (read_slot(header_.free_head, &state, &next_free, nullptr, true) && state == kFree &&
        next_free <= header_.slot_count) {
      n = header_.free_head;
    } else {
      next_free = 0;
    }
  }
  if (n == 0) {
    if (header_.slot_count == UINT32_MAX - 1) halt(kIoError, EFBIG);
    n = header_.slot_count + 1;
  }
  begin_change();
  if (n > header_.slot_count) preallocate(slot_offset(n) + slot_size_);
  write_slot(n, kLive, 0, buffer_.data());
  sync_data();
  header_.free_head = next_free;
  header_.slot_count = std::max(header_.slot_count, n);
  ++header_.live_count;
  update_keys(nullptr, buffer_.data(), n);
  end_change();
  current_ = n;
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
  write_slot(current_, kLive, 0, buffer_.data());
  sync_data();
  update_keys(old.data(), buffer_.data(), current_);
  end_change();
  if (held_ == current_) end_hold();
  error_ = kOk;
}

void IndexedFile::erase() {
  if (!may_write("DELETE", true)) return;
  IoLock lock(*this, LockKind::kExclusive);
  refresh();
  std::vector<std::uint8_t> old;
  if (!read_current(&old)) return;
  if (env_.lock_conflicts(fd_, LockKind::kExclusive, kHoldBase + current_, 1)) {
    error_ = kRecordNotAvailable;  // another station holds it
    return;
  }
  begin_change();
  write_slot(current_, kFree, header_.free_head, nullptr);
  sync_data();
  header_.free_head = current_;
  --header_.live_count;
  update_keys(old.data(), nullptr, current_);
  end_change();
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
  for (RecordNumber n = 1; n <= header_.slot_count; ++n) {
    const std::uint8_t* s = cached_slot(n);
    const std::size_t body = slot_size_ - 4;
    const bool intact = (s[0] == kLive || s[0] == kFree) && get32(s + body) == crc32c(s, body);
    if (intact && s[0] == kLive) {
      ++live_count;
      last_used = n;
      std::memcpy(rec.data(), s + 5, decl_.record_size);
      for (std::size_t k = 0; k < keys_.size(); ++k) {
        e.assign(decl_.key_length(k) + 4, 0);
        make_entry(k, rec.data(), n, e.data());
        entries[k].insert(entries[k].end(), e.begin(), e.end());
      }
    } else {
      free_slots.push_back(n);
    }
    if (blocks_.size() > 2) drop_blocks();
  }
  drop_blocks();
  // Trailing free slots are cut off; the others form the free list, lowest first.
  while (!free_slots.empty() && free_slots.back() > last_used)
    free_slots.pop_back();
  RecordNumber head = 0;
  for (auto it = free_slots.rbegin(); it != free_slots.rend(); ++it) {
    write_slot(*it, kFree, head, nullptr);
    head = *it;
  }
  header_.slot_count = last_used;
  header_.live_count = live_count;
  header_.free_head = head;
  ++header_.counter;
  sync_data();
  const OsError te =
      env_.truncate(fd_, last_used == 0 ? kSlotsStart : slot_offset(last_used) + slot_size_);
  (void)te;  // space beyond the last slot is only reclaimed; a failure changes nothing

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
    auto kf = std::make_unique<KeyFile>(env_, key_path(k), decl_.key_length(k), name_);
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
