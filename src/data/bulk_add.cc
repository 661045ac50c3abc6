#include "data/bulk_add.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "data/bytes.h"
#include "data/crc32c.h"
#include "data/file_internals.h"

namespace kestrel::data {

using namespace internal;

namespace {

// The slot layout for one record size, as the service lays slots out.
struct Geometry {
  explicit Geometry(const FileDecl& decl)
      : copy_size(decl.record_size + kCopyOverhead),
        slot_size(2 * copy_size),
        per_sector(kSector / slot_size) {}

  [[nodiscard]] std::uint64_t offset(RecordNumber n) const {
    return slot_offset(n, slot_size, per_sector);
  }

  std::size_t copy_size;
  std::size_t slot_size;
  std::size_t per_sector;
};

// Writes the new copy of a slot taken by a new record over its older (or broken) copy, as
// an add writes it: the next sequence number, the next generation.
void put_live(const Geometry& g, const SlotCopy& v, const std::uint8_t* record,
              std::uint8_t* slot) {
  const int target = v.copy < 0 ? 0 : 1 - v.copy;
  encode_copy(slot + static_cast<std::size_t>(target) * g.copy_size, g.copy_size, kLive,
              v.generation + 1, next_seq(v.seq), 0, record);
}

// Whether the service would use the keys as they are: present, of this data file and
// declaration, idle, clean, the others at the same counter (this station has the file to
// itself, so that keys not marked clean were left by a crash). kOk (*first: the first key
// file's header), kRebuildKeys, or the code of a key file the host refused to open (*os).
int usable_keys(Env& env, const BulkTarget& t, std::uint64_t file_id, KeyFile::Header* first,
                int* os) {
  const FileDecl& decl = t.decl;
  for (std::size_t k = 0; k < decl.keys.size(); ++k) {
    KeyFile kf(env, t.paths.key(k), decl.key_length(k), t.file.name());
    const int c = kf.open(os);
    if (c == kIoError) return open_error_code(*os);
    if (c != kOk) return kRebuildKeys;
    const KeyFile::Header& h = kf.header();
    if (h.signature != decl.key_signature(k) || h.file_id != file_id) return kRebuildKeys;
    if (k == 0) {
      if (h.busy != KeyFile::kIdle || !h.clean) return kRebuildKeys;
      *first = h;
    } else if (h.counter != first->counter) {
      return kRebuildKeys;
    }
  }
  return kOk;
}

// What a write changed in the data file, to put it back when a later write fails.
struct Undo {
  std::uint64_t size = 0;                                                  // the file's size before
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> bytes;  // offset, before
};

class BulkWriter {
 public:
  BulkWriter(Env& env, const BulkTarget& target)
      : env_(env), target_(target), file_(target.file), g_(target.decl) {}
  ~BulkWriter() {
    if (fd_ >= 0) env_.close(fd_);
  }
  BulkWriter(const BulkWriter&) = delete;
  BulkWriter& operator=(const BulkWriter&) = delete;

  BulkResult run(std::size_t count, const std::function<void(std::size_t, std::uint8_t*)>& record,
                 const std::function<void(std::size_t)>& progress) {
    if (!file_.opened().open) return {kFileNotOpen, 0};
    fd_ = env_.open(target_.paths.data(), false, nullptr);
    if (fd_ < 0) return {open_error_code(-fd_), -fd_};
    // This station's exclusive open holds the open byte exclusively: a shared lock on it
    // conflicts then, and only then.
    if (!env_.lock_conflicts(fd_, LockKind::kShared, kOpenByte, 1)) return {kExclusiveRequired, 0};
    if (count == 0) return {};
    const std::uint64_t file_id = file_.opened().file_id;
    KeyFile::Header state;
    int os = 0;
    int usable = usable_keys(env_, target_, file_id, &state, &os);
    if (usable == kRebuildKeys) {
      if (const Status rebuilt = file_.rebuild_keys(); !rebuilt.ok())
        return {rebuilt.code(), rebuilt.os_error()};
      usable = usable_keys(env_, target_, file_id, &state, &os);
      if (usable == kRebuildKeys) return {kInvalidKeyFile, 0};
    }
    if (usable != kOk) return {usable, os};
    OsError e = env_.file_size(fd_, &undo_.size);
    if (!e.ok()) return {kIoError, e.code};

    // The keys stop counting, durably, before the first record is written.
    {
      KeyFile first(env_, target_.paths.key(0), target_.decl.key_length(0), file_.name());
      const int c = first.open(&os);
      if (c != kOk) return {c == kIoError ? open_error_code(os) : kInvalidKeyFile, os};
      KeyFile::Header h = first.header();
      h.busy = KeyFile::kDamaged;
      try {
        first.write_header(h);
      } catch (const Halt& halt) {
        return {write_error_code(halt.os_code()), halt.os_code()};
      }
      e = first.sync();
      if (!e.ok()) return {kIoError, e.code};
    }

    BulkResult result = write_all(state, count, record, progress);
    if (result.error == kOk) {
      e = env_.sync(fd_);
      if (!e.ok()) result = {kIoError, e.code};
    }
    if (result.error != kOk) put_back();
    env_.close(fd_);
    fd_ = -1;
    // The keys anew from every slot: valid again, with the records that stand. A rebuild
    // refused leaves keys that ask for another at the next open; the records stand.
    (void)file_.rebuild_keys();
    return result;
  }

 private:
  BulkResult write_all(const KeyFile::Header& state, std::size_t count,
                       const std::function<void(std::size_t, std::uint8_t*)>& record,
                       const std::function<void(std::size_t)>& progress) {
    std::vector<std::uint8_t> rec(target_.decl.record_size);
    std::size_t done = 0;
    // Deleted slots first, in the order of the free list, as add takes them: a slot that
    // is live, or holds a link beyond the last slot, ends the list.
    RecordNumber free_head = state.free_head;
    std::vector<std::uint8_t> slot(g_.slot_size);
    while (done < count && free_head != 0 && free_head <= state.slot_count) {
      const std::uint64_t at = g_.offset(free_head);
      std::size_t got = 0;
      OsError e = env_.pread(fd_, slot.data(), g_.slot_size, at, &got);
      if (!e.ok()) return {kIoError, e.code};
      if (got != g_.slot_size) break;
      SlotCopy v;
      if (!decode_slot(slot.data(), g_.copy_size, &v) || v.state == kLive ||
          v.next > state.slot_count) {
        break;
      }
      undo_.bytes.emplace_back(at, slot);
      record(done, rec.data());
      put_live(g_, v, rec.data(), slot.data());
      e = env_.pwrite(fd_, slot.data(), g_.slot_size, at);
      if (!e.ok()) return {write_error_code(e.code), e.code};
      ++done;
      free_head = v.state == kFree ? v.next : 0;
    }
    if (done > 0 && progress) progress(done);

    // Then after the last slot, in runs of whole sectors read, filled and written at once.
    constexpr std::size_t kRunSlots = 8192;
    RecordNumber next = state.slot_count + 1;
    std::vector<std::uint8_t> run;
    while (done < count) {
      if (next == UINT32_MAX) return {kIoError, EFBIG};
      const std::size_t n =
          std::min({kRunSlots, count - done, static_cast<std::size_t>(UINT32_MAX - next)});
      const std::uint64_t from = g_.offset(next);
      const std::uint64_t to = g_.offset(next + static_cast<RecordNumber>(n - 1)) + g_.slot_size;
      run.assign(to - from, 0);
      // Slots past the last one are normally never written (zeros, or beyond the end of
      // the file); whatever a crash left there is written over as an add would.
      if (from < undo_.size) {
        std::size_t got = 0;
        const OsError e = env_.pread(fd_, run.data(), run.size(), from, &got);
        if (!e.ok()) return {kIoError, e.code};
        undo_.bytes.emplace_back(from, std::vector<std::uint8_t>(run.data(), run.data() + got));
      }
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* s = run.data() + (g_.offset(next + static_cast<RecordNumber>(i)) - from);
        // Neither copy intact: taken as never written (v is empty then).
        SlotCopy v;
        (void)decode_slot(s, g_.copy_size, &v);
        record(done + i, rec.data());
        put_live(g_, v, rec.data(), s);
      }
      const OsError e = env_.pwrite(fd_, run.data(), run.size(), from);
      if (!e.ok()) return {write_error_code(e.code), e.code};
      done += n;
      next += static_cast<RecordNumber>(n);
      if (progress) progress(done);
    }
    return {};
  }

  // Best effort: the slots as they were, the file at its size; the rebuild that follows
  // finds the records that stood before. What cannot be put back stays for the rebuild to
  // judge slot by slot.
  void put_back() {
    for (const auto& [at, bytes] : undo_.bytes)
      (void)env_.pwrite(fd_, bytes.data(), bytes.size(), at);
    (void)env_.truncate(fd_, undo_.size);
    (void)env_.sync(fd_);
  }

  Env& env_;
  const BulkTarget& target_;
  IndexedFile& file_;
  Geometry g_;
  int fd_ = -1;
  Undo undo_;
};

}  // namespace

BulkResult internal::bulk_add(Env& env, const BulkTarget& target, std::size_t count,
                              const std::function<void(std::size_t i, std::uint8_t* out)>& record,
                              const std::function<void(std::size_t done)>& progress) {
  BulkWriter w(env, target);
  return w.run(count, record, progress);
}

}  // namespace kestrel::data
