#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "data/format.h"
#include "data/indexed_file.h"

// The layout of a data file and the pieces that the parts of the indexed-file service
// share (opening, slots, changes, the rebuild); for the service's own files only.
namespace kestrel::data::internal {

// Bytes of key entries (with what sorting them takes) that a rebuild keeps in memory;
// beyond it they go to sorted runs in a work file that are merged into the new key
// files. Tests lower it to cross several runs.
inline std::size_t rebuild_sort_budget = std::size_t{4} << 20;
constexpr auto kPoll = std::chrono::milliseconds(50);

inline std::uint64_t random64() {
  std::random_device rd;
  return (std::uint64_t{rd()} << 32) ^ rd() ^ 0x4B45535452454Cull;
}

inline std::uint64_t new_file_id() {
  return random64();
}

// The change counter of a new set of key files: random, so that a key file left from
// an earlier set never matches the counter of a later one. The low half leaves room to
// count changes.
inline std::uint64_t new_counter(std::uint64_t old) {
  for (;;) {
    const std::uint64_t c = random64() & ~std::uint64_t{0xFFFFFFFF};
    if (c != (old & ~std::uint64_t{0xFFFFFFFF}) && c != 0) return c;
  }
}

// The extension of a file name.
inline std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace kestrel::data::internal

namespace kestrel::data {

// The short per-operation lock: shared for reading, exclusive for writing.
class IndexedFile::IoLock {
 public:
  IoLock(IndexedFile& f, LockKind kind) : f_(f) {
    if (f_.env_.lock_wait(f_.fd_, kind, internal::kIoByte, 1) != LockResult::kGranted) {
      f_.halt(kSharingViolation, errno);
    }
    f_.io_kind_ = kind;
  }
  ~IoLock() { f_.env_.unlock(f_.fd_, internal::kIoByte, 1); }
  IoLock(const IoLock&) = delete;
  IoLock& operator=(const IoLock&) = delete;

 private:
  IndexedFile& f_;
};

}  // namespace kestrel::data
