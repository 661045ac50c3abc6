// Rebuilding the key files from the data records.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "data/bytes.h"
#include "data/crc32c.h"
#include "data/file_internals.h"
#include "data/journal.h"
#include "data/key_entry.h"

namespace kestrel::data {

using namespace internal;

namespace {

// The work file of a rebuild that holds sorted runs of key entries, written one after
// the other; removed when the rebuild ends.
class RunFile {
 public:
  RunFile(Env& env, std::string path) : env_(env), path_(std::move(path)) {}
  ~RunFile() { remove(); }
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  // Appends bytes; false (error() set) when the write fails.
  bool append(const std::uint8_t* bytes, std::size_t n, std::uint64_t* offset) {
    if (fd_ < 0) {
      (void)env_.remove(path_);
      fd_ = env_.open(path_, true, nullptr);
      if (fd_ < 0) {
        error_ = -fd_;
        return false;
      }
    }
    *offset = size_;
    const OsError e = env_.pwrite(fd_, bytes, n, size_);
    if (!e.ok()) {
      error_ = e.code;
      return false;
    }
    size_ += n;
    return true;
  }
  bool read(std::uint8_t* bytes, std::size_t n, std::uint64_t offset) {
    std::size_t got = 0;
    const OsError e = env_.pread(fd_, bytes, n, offset, &got);
    if (!e.ok() || got != n) {
      error_ = e.ok() ? EIO : e.code;
      return false;
    }
    return true;
  }
  void remove() {
    if (fd_ < 0) return;
    env_.close(fd_);
    fd_ = -1;
    (void)env_.remove(path_);
  }
  [[nodiscard]] int error() const { return error_; }

 private:
  Env& env_;
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  int error_ = 0;
};

// The entries of one key: gathered in memory, sorted, and spilled as sorted runs when
// the budget is full; then handed to the builder in order, merging the runs.
class EntrySorter {
 public:
  explicit EntrySorter(std::size_t len) : len_(len) {}

  std::uint8_t* append() {
    buf_.resize(buf_.size() + len_);
    return buf_.data() + buf_.size() - len_;
  }

  // Bytes of memory per entry: the entry and its place in the sorting.
  static constexpr std::size_t kSortBytes = sizeof(std::pair<std::uint64_t, std::uint32_t>);

  // Writes the entries in memory as one sorted run, gathered in pieces of 64 KiB.
  bool spill(RunFile& file) {
    if (buf_.empty()) return true;
    sort();
    Run r;
    r.count = order_.size();
    std::vector<std::uint8_t> piece;
    piece.reserve(std::size_t{1} << 16);
    bool first = true;
    for (std::size_t i = 0; i <= order_.size(); ++i) {
      if (i == order_.size() || piece.size() + len_ > piece.capacity()) {
        std::uint64_t at = 0;
        if (!file.append(piece.data(), piece.size(), &at)) return false;
        if (first) r.offset = at;
        first = false;
        piece.clear();
        if (i == order_.size()) break;
      }
      const std::uint8_t* e = buf_.data() + std::size_t{order_[i].second} * len_;
      piece.insert(piece.end(), e, e + len_);
    }
    runs_.push_back(r);
    buf_.clear();
    order_.clear();
    return true;
  }

  // Every entry in order to the builder: from memory alone, or merged from the runs,
  // each read in pieces that together stay within the budget.
  bool drain(RunFile& file, std::size_t budget, KeyFile::Builder& out) {
    if (runs_.empty()) {
      sort();
      for (const auto& o : order_)
        out.add(buf_.data() + std::size_t{o.second} * len_);
      std::vector<std::uint8_t>().swap(buf_);
      std::vector<std::pair<std::uint64_t, std::uint32_t>>().swap(order_);
      return true;
    }
    if (!spill(file)) return false;
    std::vector<std::uint8_t>().swap(buf_);
    std::vector<std::pair<std::uint64_t, std::uint32_t>>().swap(order_);
    const std::size_t piece =
        std::max<std::size_t>(1, std::min<std::size_t>(budget / runs_.size(), 1 << 16) / len_);
    struct Reader {
      std::vector<std::uint8_t> bytes;
      std::size_t at = 0, held = 0;  // entries of the piece: the next one, how many
      std::size_t done = 0;          // entries of the run read into pieces
    };
    std::vector<Reader> readers(runs_.size());
    const auto refill = [&](std::size_t i) {
      Reader& r = readers[i];
      const std::size_t n = std::min(piece, runs_[i].count - r.done);
      r.bytes.resize(n * len_);
      r.at = 0;
      r.held = n;
      if (n == 0) return true;
      if (!file.read(r.bytes.data(), n * len_, runs_[i].offset + r.done * len_)) return false;
      r.done += n;
      return true;
    };
    const auto head = [&](std::size_t i) { return readers[i].bytes.data() + readers[i].at * len_; };
    const auto later = [&](std::size_t a, std::size_t b) {
      return std::memcmp(head(a), head(b), len_) > 0;
    };
    std::vector<std::size_t> heap;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      if (!refill(i)) return false;
      if (readers[i].held > 0) heap.push_back(i);
    }
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), later);
      const std::size_t i = heap.back();
      out.add(head(i));
      Reader& r = readers[i];
      if (++r.at == r.held && !refill(i)) return false;
      if (r.held == 0) {
        heap.pop_back();
      } else {
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
    return true;
  }

 private:
  struct Run {
    std::uint64_t offset = 0;
    std::size_t count = 0;
  };

  // Sorts the entries in memory bytewise into order_: by their first eight bytes as a
  // number, the rest compared only between entries that agree in those.
  void sort() {
    const std::size_t count = buf_.size() / len_;
    const std::size_t head = std::min<std::size_t>(len_, 8);
    order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* e = buf_.data() + i * len_;
      std::uint64_t prefix = 0;
      for (std::size_t b = 0; b < 8; ++b)
        prefix = prefix << 8 | (b < head ? e[b] : 0);
      order_[i] = {prefix, static_cast<std::uint32_t>(i)};
    }
    const std::uint8_t* base = buf_.data();
    const std::size_t len = len_;
    std::sort(order_.begin(), order_.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return len > 8 && std::memcmp(base + std::size_t{a.second} * len + 8,
                                    base + std::size_t{b.second} * len + 8, len - 8) < 0;
    });
  }

  std::size_t len_;
  std::vector<std::uint8_t> buf_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order_;
  std::vector<Run> runs_;
};

}  // namespace

Status IndexedFile::rebuild_keys() {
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
  const std::uint64_t slots =
      area / kSector * geometry_.per_sector +
      std::min<std::uint64_t>(area % kSector / geometry_.slot_size, geometry_.per_sector);
  header_.slot_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(slots, UINT32_MAX - 1));

  // Every slot once, in large reads: live records are kept; free, never written and torn
  // slots (an append or rewrite that a crash interrupted) become free.
  const std::size_t key_count = decl_.keys.size();
  std::vector<EntrySorter> sorters;
  for (std::size_t k = 0; k < key_count; ++k)
    sorters.emplace_back(decl_.key_length(k) + 4);
  RunFile runs(env_, paths().work("IXS"));
  std::size_t entry_bytes = 0;  // of one record, in all keys, with their sorting
  for (std::size_t k = 0; k < key_count; ++k)
    entry_bytes += decl_.key_length(k) + 4 + EntrySorter::kSortBytes;
  std::size_t held = 0;  // bytes of entries in memory

  std::vector<RecordNumber> free_slots;
  std::vector<std::uint32_t> free_next;
  std::uint32_t live_count = 0;
  RecordNumber last_used = 0;
  std::vector<std::uint8_t> chunk(kScanSectors * kSector);
  const std::uint64_t sectors =
      (std::uint64_t{header_.slot_count} + geometry_.per_sector - 1) / geometry_.per_sector;
  for (std::uint64_t from = 0; from < sectors; from += kScanSectors) {
    const std::uint64_t n_sectors = std::min(kScanSectors, sectors - from);
    std::size_t got = 0;
    const OsError re =
        env_.pread(fd_, chunk.data(), n_sectors * kSector, kSlotsStart + from * kSector, &got);
    if (!re.ok()) halt(kIoError, re.code);
    for (std::uint64_t s = 0; s < n_sectors; ++s) {
      for (std::size_t j = 0; j < geometry_.per_sector; ++j) {
        const std::uint64_t slot = (from + s) * geometry_.per_sector + j + 1;
        if (slot > header_.slot_count) break;
        const auto n = static_cast<RecordNumber>(slot);
        const std::size_t at = s * kSector + j * geometry_.slot_size;
        if (at + geometry_.slot_size > got) halt(kInvalidDataFile);  // the file was cut short
        SlotCopy v;
        const bool intact = decode_slot(chunk.data() + at, geometry_.copy_size, &v);
        if (intact && v.state == kLive) {
          ++live_count;
          last_used = n;
          for (std::size_t k = 0; k < key_count; ++k)
            make_entry(decl_, k, v.record, n, sorters[k].append());
          held += entry_bytes;
          if (held >= rebuild_sort_budget) {
            for (auto& sorter : sorters) {
              if (!sorter.spill(runs)) halt(io_error_code(runs.error()), runs.error());
            }
            held = 0;
          }
        } else {
          free_slots.push_back(n);
          free_next.push_back(intact && v.state == kFree ? v.next : UINT32_MAX);
        }
      }
    }
  }
  std::vector<std::uint8_t>().swap(chunk);
  // Trailing free slots are cut off; the others form the free list, lowest first.
  while (!free_slots.empty() && free_slots.back() > last_used)
    free_slots.pop_back();
  RecordNumber head = 0;
  for (std::size_t i = free_slots.size(); i-- > 0;) {
    // Only slots whose free copy does not already link to the next one are written.
    if (free_next[i] != head)
      slots_.put(slots_.prepare(free_slots[i], kFree, head, nullptr, false));
    head = free_slots[i];
  }
  std::vector<RecordNumber>().swap(free_slots);
  std::vector<std::uint32_t>().swap(free_next);
  header_.slot_count = last_used;
  header_.live_count = live_count;
  header_.free_head = head;
  header_.counter = new_counter(header_.counter);
  sync_data();
  const OsError te = env_.truncate(
      fd_, last_used == 0 ? kSlotsStart : geometry_.offset(last_used) + geometry_.slot_size);
  (void)te;         // space beyond the last slot is only reclaimed; a failure changes nothing
  slots_.forget();  // the file size changed

  for (auto& k : keys_)
    k->close();
  keys_.clear();
  for (std::size_t k = 0; k < key_count; ++k) {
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
    const std::string work = paths().work("IXT");
    KeyFile::Builder builder(env_, work, decl_.key_length(k), kh, live_count);
    if (!sorters[k].drain(runs, rebuild_sort_budget, builder))
      halt(io_error_code(runs.error()), runs.error());
    OsError be = builder.finish();
    if (be.ok()) be = env_.rename(work, paths().key(k));
    if (!be.ok()) halt(io_error_code(be.code), be.code);
    auto kf = make_key(k);
    int kos = 0;
    const int kc = kf->open(&kos);
    if (kc != kOk) halt(kc == kIoError ? open_error_code(kos) : kc, kos);
    keys_.push_back(std::move(kf));
  }
  runs.remove();
  keys_usable_ = true;
  load_state();
  snapshot_valid_ = true;
  error_ = kOk;
  return last();
}

}  // namespace kestrel::data
