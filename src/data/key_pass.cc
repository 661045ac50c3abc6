// A pass in key order over much of a data file, served through a sorted work file.
#include "data/key_pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrel::data {

using namespace internal;

namespace {

// A private work file in the system's temporary directory: nameless where the file
// system allows it, else made under a new name (never through a link: the name must
// not exist) and removed at once. -1 when neither can be made.
int open_work_file() {
  const char* given = std::getenv("TMPDIR");
  const std::string dir = given != nullptr && given[0] == '/' ? given : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = dir + "/kestrel-pass-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  return fd;
}

// The items' order in a run: by the entry's first eight bytes as a number (a radix sort,
// 11 bits a pass, passes over a digit that all share left out), the rest compared only
// between entries that agree in those; reversed for a pass backwards.
std::vector<std::uint32_t> run_order(const std::uint8_t* items, std::size_t n, std::size_t item,
                                     std::size_t len, bool forward) {
  using Keyed = std::pair<std::uint64_t, std::uint32_t>;
  std::vector<Keyed> keyed(n), space(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = items + i * item;
    std::uint64_t prefix = 0;
    for (std::size_t b = 0; b < 8; ++b)
      prefix = prefix << 8 | (b < len ? e[b] : 0);
    keyed[i] = {prefix, static_cast<std::uint32_t>(i)};
  }
  for (int shift = 0; shift < 64 && n > 0; shift += 11) {
    std::vector<std::uint32_t> count(2048, 0);
    for (const Keyed& k : keyed)
      ++count[(k.first >> shift) & 2047];
    if (count[(keyed[0].first >> shift) & 2047] == n) continue;  // one digit
    std::uint32_t sum = 0;
    for (std::uint32_t& c : count) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (const Keyed& k : keyed)
      space[count[(k.first >> shift) & 2047]++] = k;
    keyed.swap(space);
  }
  if (len > 8) {
    // Entries longer than eight bytes that share their first eight: by the rest.
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && keyed[j].first == keyed[i].first)
        ++j;
      if (j - i > 1) {
        std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(i),
                  keyed.begin() + static_cast<std::ptrdiff_t>(j),
                  [&](const Keyed& a, const Keyed& b) {
                    return std::memcmp(items + std::size_t{a.second} * item + 8,
                                       items + std::size_t{b.second} * item + 8, len - 8) < 0;
                  });
      }
      i = j;
    }
  }
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i)
    order[i] = keyed[forward ? i : n - 1 - i].second;
  return order;
}

}  // namespace

// ---- the work file and its runs ----------------------------------------------------------

void IndexedFile::KeyPassEnd::operator()(KeyPass* p) const {
  delete p;
}

IndexedFile::KeyPass::~KeyPass() {
  if (fd >= 0) ::close(fd);
}

bool IndexedFile::KeyPass::add_run(const std::uint8_t* items, std::size_t n) {
  if (n == 0) return true;
  const std::vector<std::uint32_t> order = run_order(items, n, item, len, forward);
  Run r;
  r.offset = size;
  r.count = n;
  // Written in pieces of about 64 KiB.
  std::vector<std::uint8_t> piece;
  const std::size_t per_piece = std::max<std::size_t>(1, (std::size_t{1} << 16) / item);
  for (std::size_t i = 0; i < n; i += per_piece) {
    const std::size_t m = std::min(per_piece, n - i);
    piece.resize(m * item);
    for (std::size_t k = 0; k < m; ++k)
      std::memcpy(piece.data() + k * item, items + std::size_t{order[i + k]} * item, item);
    if (!env.pwrite(fd, piece.data(), piece.size(), size).ok()) return false;
    size += piece.size();
  }
  runs.push_back(std::move(r));
  return true;
}

bool IndexedFile::KeyPass::refill(Run& r) {
  const std::size_t n = std::min(piece_items, r.count - r.done);
  r.piece.resize(n * item);
  r.at = 0;
  r.held = n;
  if (n == 0) return true;
  std::size_t got = 0;
  const OsError e = env.pread(fd, r.piece.data(), n * item, r.offset + r.done * item, &got);
  if (!e.ok() || got != n * item) {
    failed = true;
    r.held = 0;
    return false;
  }
  r.done += n;
  return true;
}

bool IndexedFile::KeyPass::before(const std::uint8_t* a, const std::uint8_t* entry) const {
  const int c = std::memcmp(a, entry, len);
  return forward ? c < 0 : c > 0;
}

bool IndexedFile::KeyPass::later(std::size_t a, std::size_t b) const {
  const Run& x = runs[a];
  const Run& y = runs[b];
  return before(y.piece.data() + y.at * item, x.piece.data() + x.at * item);
}

bool IndexedFile::KeyPass::start_merge() {
  piece_items = std::max<std::size_t>(
      1, std::min<std::size_t>(key_pass_merge_bytes / std::max<std::size_t>(runs.size(), 1),
                               std::size_t{1} << 16) /
             item);
  heap.clear();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!refill(runs[i])) return false;
    if (runs[i].held > 0) heap.push_back(i);
  }
  const auto cmp = [this](std::size_t a, std::size_t b) { return later(a, b); };
  std::make_heap(heap.begin(), heap.end(), cmp);
  return true;
}

const std::uint8_t* IndexedFile::KeyPass::head() const {
  if (heap.empty() || failed) return nullptr;
  const Run& r = runs[heap.front()];
  return r.piece.data() + r.at * item;
}

bool IndexedFile::KeyPass::pop() {
  const auto cmp = [this](std::size_t a, std::size_t b) { return later(a, b); };
  std::pop_heap(heap.begin(), heap.end(), cmp);
  Run& r = runs[heap.back()];
  if (++r.at == r.held && !refill(r)) return false;
  if (r.held == 0) {
    heap.pop_back();
  } else {
    std::push_heap(heap.begin(), heap.end(), cmp);
  }
  return true;
}

// ---- the pass ----------------------------------------------------------------------------

bool IndexedFile::key_pass_fill(bool forward) {
  if (!key_pass_) return false;
  const KeyPass& p = *key_pass_;
  // The pass goes on only from the record it handed out last, in its direction, while
  // the file is as it was read.
  if (p.forward == forward && p.counter == header_.counter && mode_ == Mode::kAt &&
      key_cursor_.entry == p.last_entry && key_pass_serve()) {
    return true;
  }
  key_pass_.reset();
  return false;
}

bool IndexedFile::key_pass_start(bool forward, std::size_t want, std::size_t most) {
  KeyWindow& w = *window_;
  // Only in a pass that goes on beyond its first window (a positioning's page of entries
  // never starts one), over a file with more records than a window holds, when the key
  // goes on after the window, the window would read a quarter of the file or more, and
  // windows like it over every record would read the file twice or more: then their
  // records lie all over the file, and each window would read much of the file again.
  // (Windows over records that lie together each read other parts of it.)
  const double slot_bytes = static_cast<double>(
      (std::uint64_t{header_.slot_count} + per_sector_ - 1) / per_sector_ * kSector);
  if (want <= kFirstWindow || header_.live_count <= most || w.at_end || w.forward != forward) {
    return false;
  }
  const auto reads = static_cast<double>(window_reads());
  if (reads * 4 < slot_bytes ||
      reads * header_.live_count < 2 * slot_bytes * static_cast<double>(w.count)) {
    return false;
  }
  const int fd = open_work_file();
  if (fd < 0) return false;  // the windows read the file, as they always could
  const std::size_t len = keys_[key_]->entry_length();
  const std::size_t rs = decl_.record_size;
  std::unique_ptr<KeyPass, KeyPassEnd> pass(new KeyPass(env_, fd, forward, len, rs));
  KeyPass& p = *pass;
  p.counter = header_.counter;
  const std::vector<std::uint8_t> start(w.entries.begin(),
                                        w.entries.begin() + static_cast<std::ptrdiff_t>(len));

  // Every slot once, in large reads: each live record from the window's first entry on
  // goes into the run in memory, written out sorted when it is full. A slot that is
  // damaged or cut short is left out: its entry, when the pass reaches it, finds it so.
  const std::size_t per_run = std::max<std::size_t>(1, key_pass_run_bytes / p.item);
  std::vector<std::uint8_t> items;
  items.reserve(per_run * p.item);
  std::vector<std::uint8_t> chunk(kScanSectors * kSector);
  std::vector<std::uint8_t> entry(len);
  const std::uint64_t sectors = (std::uint64_t{header_.slot_count} + per_sector_ - 1) / per_sector_;
  for (std::uint64_t from = 0; from < sectors; from += kScanSectors) {
    const std::uint64_t n_sectors = std::min(kScanSectors, sectors - from);
    std::size_t got = 0;
    const OsError re =
        env_.pread(fd_, chunk.data(), n_sectors * kSector, kSlotsStart + from * kSector, &got);
    if (!re.ok()) halt(kIoError, re.code);
    for (std::uint64_t s = 0; s < n_sectors; ++s) {
      for (std::size_t j = 0; j < per_sector_; ++j) {
        const std::uint64_t slot = (from + s) * per_sector_ + j + 1;
        const std::size_t at = s * kSector + j * slot_size_;
        if (slot > header_.slot_count || at + slot_size_ > got) break;
        SlotView v;
        if (!decode_slot(chunk.data() + at, copy_size_, &v) || v.state != kLive) continue;
        const auto n = static_cast<RecordNumber>(slot);
        make_entry(key_, v.record, n, entry.data());
        if (p.before(entry.data(), start.data())) continue;
        const std::size_t o = items.size();
        items.resize(o + p.item);
        std::uint8_t* it = items.data() + o;
        std::memcpy(it, entry.data(), len);
        std::memcpy(it + len, &v.seq, 4);
        std::memcpy(it + len + 4, &v.generation, 4);
        std::memcpy(it + len + 8, v.record, rs);
        if (items.size() / p.item == per_run) {
          if (!p.add_run(items.data(), per_run)) return false;
          items.clear();
        }
      }
    }
  }
  std::vector<std::uint8_t>().swap(chunk);
  if (!p.add_run(items.data(), items.size() / p.item)) return false;
  std::vector<std::uint8_t>().swap(items);
  if (!p.start_merge()) return false;
  key_pass_ = std::move(pass);
  ++key_passes_started;
  if (key_pass_serve()) return true;
  key_pass_.reset();
  return false;
}

bool IndexedFile::key_pass_serve() {
  KeyPass& p = *key_pass_;
  KeyWindow& w = *window_;
  const std::size_t len = p.len;
  const std::size_t rs = p.record_size;
  const std::size_t count = w.entries.size() / len;
  w.count = count;
  w.next = 0;
  w.damage.clear();
  w.records.resize((count * rs + 7) / 8);
  w.versions.resize(count);
  auto* records = reinterpret_cast<std::uint8_t*>(w.records.data());
  seq_entry_.resize(len);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* e = w.entries.data() + k * len;
    // Records that no entry names are passed over, as the window never reads them.
    const std::uint8_t* h = p.head();
    while (h != nullptr && p.before(h, e)) {
      (void)p.pop();
      h = p.head();
    }
    if (p.failed) {  // the work file failed: this window reads the data file
      w.damage.clear();
      return false;
    }
    if (h != nullptr && std::memcmp(h, e, len) == 0) {
      std::memcpy(&w.versions[k].seq, h + len, 4);
      std::memcpy(&w.versions[k].generation, h + len + 4, 4);
      std::memcpy(records + k * rs, h + len + 8, rs);
      if (!p.pop()) {
        w.damage.clear();
        return false;
      }
      continue;
    }
    // The entry's record is not among those read: the slot it names is looked at
    // itself, and gives the damage a window reading it would find.
    const RecordNumber n = entry_record(e + len - 4);
    int damage = kInvalidKeyFile;
    if (n != 0 && n <= header_.slot_count) {
      const std::uint64_t sector = (n - 1) / per_sector_;
      const std::size_t in = (n - 1) % per_sector_ * slot_size_;
      std::size_t got = 0;
      const std::uint8_t* bytes = cached_sector(sector, &got);
      SlotView v;
      if (in + slot_size_ > got || !decode_slot(bytes + in, copy_size_, &v)) {
        damage = kInvalidDataFile;
      } else if (v.state == kLive) {
        make_entry(key_, v.record, n, seq_entry_.data());
        if (std::memcmp(seq_entry_.data(), e, len) == 0) {
          std::memcpy(records + k * rs, v.record, rs);
          w.versions[k] = {v.seq, v.generation};
          continue;
        }
      }
    }
    w.damage.emplace_back(static_cast<std::uint32_t>(k), static_cast<std::uint16_t>(damage));
  }
  if (count > 0)
    p.last_entry.assign(w.entries.end() - static_cast<std::ptrdiff_t>(len), w.entries.end());
  if (w.at_end) key_pass_.reset();  // the key ends with this window
  return true;
}

}  // namespace kestrel::data
