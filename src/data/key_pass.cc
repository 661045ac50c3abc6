// A pass in key order over much of a data file, served through a sorted work file.
#include "data/key_pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/key_entry.h"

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

// The items' order in a run. They come in the order of their slots, so that their
// entries, which end in the record number, are in order among those of one key value: a
// stable sort by the key value alone puts them in the order of their entries. The key
// value's first eight bytes as a number go through a radix sort (11 bits a pass, the
// passes over bits that no two items differ in left out), the rest are compared only
// between items that agree in those; reversed for a pass backwards.
std::vector<std::uint32_t> run_order(const std::uint8_t* items, std::size_t n, std::size_t item,
                                     std::size_t len, bool forward) {
  using Keyed = std::pair<std::uint64_t, std::uint32_t>;
  const std::size_t value = len - 4;  // the key value: the entry without its record number
  const std::size_t head = std::min<std::size_t>(value, 8);
  std::vector<Keyed> keyed(n), space(n);
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = items + i * item;
    std::uint64_t prefix = 0;
    for (std::size_t b = 0; b < head; ++b)
      prefix = prefix << 8 | e[b];
    keyed[i] = {prefix, static_cast<std::uint32_t>(i)};
    differ |= prefix ^ keyed[0].first;
  }
  for (unsigned shift = 0; shift < 8 * head; shift += 11) {
    if (((differ >> shift) & 2047) == 0) continue;  // every item has the same digit
    std::array<std::uint32_t, 2048> count{};
    for (const Keyed& k : keyed)
      ++count[(k.first >> shift) & 2047];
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
  if (value > 8) {
    // Key values longer than eight bytes that share their first eight: by the rest.
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && keyed[j].first == keyed[i].first)
        ++j;
      if (j - i > 1) {
        std::stable_sort(
            keyed.begin() + static_cast<std::ptrdiff_t>(i),
            keyed.begin() + static_cast<std::ptrdiff_t>(j), [&](const Keyed& x, const Keyed& y) {
              return std::memcmp(items + std::size_t{x.second} * item + 8,
                                 items + std::size_t{y.second} * item + 8, value - 8) < 0;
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

std::unique_ptr<KeyPass> KeyPass::create(Env& env, bool forward, std::size_t entry_length,
                                         std::size_t record_size, std::uint64_t counter) {
  const int fd = open_work_file();
  if (fd < 0) return nullptr;  // the windows read the file, as they always could
  return std::unique_ptr<KeyPass>(
      new KeyPass(env, fd, forward, entry_length, record_size, counter));
}

KeyPass::KeyPass(Env& env, int fd, bool forward, std::size_t entry_length, std::size_t record_size,
                 std::uint64_t counter)
    : env_(env),
      fd_(fd),
      forward_(forward),
      len_(entry_length),
      record_size_(record_size),
      item_(entry_length + 8 + record_size),
      counter_(counter),
      per_run_(std::max<std::size_t>(1, key_pass_run_bytes / item_)) {
  items_.reserve(per_run_ * item_);
}

KeyPass::~KeyPass() {
  ::close(fd_);
}

bool KeyPass::add(const std::uint8_t* entry, const SlotCopy& v) {
  // The runs are found by record number: the slots must come in their order.
  const RecordNumber n = entry_record(entry + len_ - 4);
  if (n <= last_added_) {
    failed_ = true;
    return false;
  }
  last_added_ = n;
  const std::size_t o = items_.size();
  items_.resize(o + item_);
  std::uint8_t* it = items_.data() + o;
  std::memcpy(it, entry, len_);
  std::memcpy(it + len_, &v.seq, 4);
  std::memcpy(it + len_ + 4, &v.generation, 4);
  std::memcpy(it + len_ + 8, v.record, record_size_);
  return items_.size() / item_ < per_run_ || add_run();
}

bool KeyPass::add_run() {
  const std::size_t n = items_.size() / item_;
  if (n > 0) {
    const std::vector<std::uint32_t> order = run_order(items_.data(), n, item_, len_, forward_);
    Run r;
    r.first = entry_record(items_.data() + len_ - 4);
    r.offset = size_;
    r.count = n;
    // Written in pieces of about 64 KiB.
    std::vector<std::uint8_t> piece;
    const std::size_t per_piece = std::max<std::size_t>(1, (std::size_t{1} << 16) / item_);
    for (std::size_t i = 0; i < n; i += per_piece) {
      const std::size_t m = std::min(per_piece, n - i);
      piece.resize(m * item_);
      for (std::size_t k = 0; k < m; ++k)
        std::memcpy(piece.data() + k * item_, items_.data() + std::size_t{order[i + k]} * item_,
                    item_);
      if (!env_.pwrite(fd_, piece.data(), piece.size(), size_).ok()) {
        failed_ = true;
        return false;
      }
      size_ += piece.size();
    }
    runs_.push_back(std::move(r));
  }
  items_.clear();
  return true;
}

bool KeyPass::finish() {
  if (!add_run()) return false;
  std::vector<std::uint8_t>().swap(items_);
  piece_items_ = std::max<std::size_t>(
      1, std::min<std::size_t>(key_pass_merge_bytes / std::max<std::size_t>(runs_.size(), 1),
                               std::size_t{1} << 16) /
             item_);
  for (Run& r : runs_) {
    if (!refill(r)) return false;
  }
  ++key_passes_started;
  return true;
}

bool KeyPass::take(const std::uint8_t* entry, std::uint8_t* record, std::uint32_t* seq,
                   std::uint32_t* generation) {
  if (failed_) return false;
  Run* r = run_of(entry_record(entry + len_ - 4));
  if (r == nullptr) return false;
  // The windows ask for the entries in order, so the run's items before this one are
  // named by no entry.
  const std::uint8_t* h = nullptr;
  for (;;) {
    if (r->at == r->held) return false;  // the run is through
    h = r->piece.data() + r->at * item_;
    if (!before(h, entry)) break;
    if (++r->at == r->held && !refill(*r)) return false;
  }
  if (compare_entries(h, entry, len_) != 0) return false;
  std::memcpy(seq, h + len_, 4);
  std::memcpy(generation, h + len_ + 4, 4);
  std::memcpy(record, h + len_ + 8, record_size_);
  return ++r->at < r->held || refill(*r);
}

KeyPass::Run* KeyPass::run_of(RecordNumber n) {
  const auto it = std::upper_bound(runs_.begin(), runs_.end(), n,
                                   [](RecordNumber x, const Run& r) { return x < r.first; });
  return it == runs_.begin() ? nullptr : &*(it - 1);
}

bool KeyPass::refill(Run& r) {
  const std::size_t n = std::min(piece_items_, r.count - r.done);
  r.piece.resize(n * item_);
  r.at = 0;
  r.held = n;
  if (n == 0) return true;
  std::size_t got = 0;
  const OsError e = env_.pread(fd_, r.piece.data(), n * item_, r.offset + r.done * item_, &got);
  if (!e.ok() || got != n * item_) {
    failed_ = true;
    r.held = 0;
    return false;
  }
  r.done += n;
  return true;
}

bool KeyPass::before(const std::uint8_t* a, const std::uint8_t* entry) const {
  const int c = compare_entries(a, entry, len_);
  return forward_ ? c < 0 : c > 0;
}

}  // namespace kestrel::data
