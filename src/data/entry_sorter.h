#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data/key_file.h"
#include "platform/env.h"

// The entries of a rebuild, sorted in bounded memory: gathered per key, spilled as sorted
// runs to a work file when the budget is full, and merged from there into the new key
// files. For the rebuild only.
namespace kestrel::data::internal {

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

}  // namespace kestrel::data::internal
