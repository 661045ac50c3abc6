// A pass in key order over much of a data file, served through a sorted work file.
#include "data/key_pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/key_entry.h"
#include "data/radix_sort.h"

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
      item_(item_bytes(entry_length, record_size)),
      counter_(counter),
      per_run_(std::max<std::size_t>(1, key_pass_run_bytes / item_)),
      // Left uninitialised: every byte is written before it is read.
      items_(new std::uint8_t[per_run_ * item_]),
      keyed_(new Keyed[per_run_]),
      space_(new Keyed[per_run_]) {}

KeyPass::~KeyPass() {
  ::close(fd_);
}

bool KeyPass::add(const std::uint8_t* entry, const SlotCopy& v) {
  // The runs are found by record number: the slots must come in their order.
  const RecordNumber n = entry_record(entry + len_ - 4);
  if (n <= last_added_ || items_ == nullptr) {
    failed_ = true;
    return false;
  }
  last_added_ = n;
  std::uint8_t* it = items_.get() + held_ * item_;
  std::memcpy(it, entry, len_);
  std::memcpy(it + len_, &v.seq, 4);
  std::memcpy(it + len_ + 4, &v.generation, 4);
  std::memcpy(it + len_ + 8, v.record, record_size_);
  return ++held_ < per_run_ || add_run();
}

void KeyPass::sort_run() {
  // The items come in the order of their slots, so that their entries, which end in the
  // record number, are in order among those of one key value: a stable sort by the key
  // value alone puts them in the order of their entries. The key value's first eight
  // bytes as a number go through a radix sort (11 bits a pass, the passes over bits that
  // no two items differ in left out), the rest are compared only between items that
  // agree in those.
  const std::size_t n = held_;
  const std::size_t value = len_ - 4;  // the key value: the entry without its record number
  const std::size_t head = std::min<std::size_t>(value, 8);
  Keyed* keyed = keyed_.get();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = items_.get() + i * item_;
    std::uint64_t prefix = 0;
    for (std::size_t b = 0; b < head; ++b)
      prefix = prefix << 8 | e[b];
    keyed[i] = {prefix, static_cast<std::uint32_t>(i)};
  }
  const Keyed* sorted = radix_sort_bits(keyed, space_.get(), n, 0, static_cast<unsigned>(8 * head),
                                        [](const Keyed& k) { return k.key; });
  if (sorted != keyed_.get()) std::swap(keyed_, space_);  // keyed_ holds the order
  if (value <= 8) return;
  // Key values longer than eight bytes that share their first eight: by the rest.
  keyed = keyed_.get();
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && keyed[j].key == keyed[i].key)
      ++j;
    if (j - i > 1) {
      std::stable_sort(keyed + i, keyed + j, [&](const Keyed& x, const Keyed& y) {
        return std::memcmp(items_.get() + std::size_t{x.index} * item_ + 8,
                           items_.get() + std::size_t{y.index} * item_ + 8, value - 8) < 0;
      });
    }
    i = j;
  }
}

bool KeyPass::add_run() {
  constexpr std::size_t kAhead = 8;
  const std::size_t n = held_;
  if (n > 0) {
    sort_run();
    Run r;
    r.first = entry_record(items_.get() + len_ - 4);
    r.offset = size_;
    r.count = n;
    // Written in pieces of about 64 KiB, in the pass's direction.
    const std::size_t per_piece = std::max<std::size_t>(1, (std::size_t{1} << 16) / item_);
    piece_.resize(per_piece * item_);
    const Keyed* keyed = keyed_.get();
    for (std::size_t i = 0; i < n; i += per_piece) {
      const std::size_t m = std::min(per_piece, n - i);
      for (std::size_t k = 0; k < m; ++k) {
        const std::size_t at = forward_ ? i + k : n - 1 - (i + k);
        // The items lie all over the run's memory: the ones a few places on are fetched
        // while this one is copied.
        const std::size_t ahead = forward_ ? at + kAhead : at - kAhead;
        if (ahead < n) {
          const std::uint8_t* next = items_.get() + std::size_t{keyed[ahead].index} * item_;
          __builtin_prefetch(next);
          __builtin_prefetch(next + item_ - 1);
        }
        const std::uint32_t from = keyed[at].index;
        std::memcpy(piece_.data() + k * item_, items_.get() + std::size_t{from} * item_, item_);
      }
      if (!env_.pwrite(fd_, piece_.data(), m * item_, size_).ok()) {
        failed_ = true;
        return false;
      }
      size_ += m * item_;
    }
    runs_.push_back(std::move(r));
  }
  held_ = 0;
  return true;
}

bool KeyPass::finish() {
  if (!add_run()) return false;
  items_.reset();
  keyed_.reset();
  space_.reset();
  std::vector<std::uint8_t>().swap(piece_);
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
    const int c = compare_entries(h, entry, len_);
    if (c == 0) break;
    if (forward_ ? c > 0 : c < 0) return false;  // the run does not hold it
    if (++r->at == r->held && !refill(*r)) return false;
  }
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
