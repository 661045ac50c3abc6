#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/env.h"

namespace kestrel::testing {

// An Env for fault tests: a clock that only moves when the service sleeps, writes that
// fail from the Nth one on, a "crash" after which nothing reaches the files, a "power
// loss" that takes back writes not yet synced, and files that open read-only.
//
// While track_unsynced is set, every 512-byte sector written (or cut off by a truncate)
// since its file was last synced is remembered with each of its versions: the durable one
// and the one after every write. A power loss then sets every such sector back to its
// durable bytes (power_loss()) or, sector by sector at random, to its durable bytes, its
// newest bytes or one of the versions between (torn_power_loss(seed)): what a disk that
// writes back its cache in any order leaves behind. A sync of a file makes its writes
// durable; renames and removes are durable at once (Env::rename syncs the directory).
// Files are followed by identity, not by name, so a file renamed after it was written is
// still restored. Files as they are when tracking starts count as durable.
class FaultEnv : public EnvWrapper {
 public:
  static constexpr std::uint64_t kSector = 512;

  FaultEnv() : EnvWrapper(posix_env()) {}
  ~FaultEnv() override { forget_all(); }
  FaultEnv(const FaultEnv&) = delete;
  FaultEnv& operator=(const FaultEnv&) = delete;

  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    int fd;
    if (force_read_only && !create_exclusive) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (read_only) *read_only = true;
      fd = fd < 0 ? -errno : fd;
    } else {
      fd = EnvWrapper::open(path, create_exclusive, read_only);
    }
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  void close(int fd) override {
    paths_.erase(fd);
    EnvWrapper::close(fd);
  }

  // Reads of a file whose name ends in fail_read_suffix, at fail_read_from or beyond,
  // fail with EIO: a disk that cannot read a sector.
  OsError pread(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t* got) override {
    if (!fail_read_suffix.empty() && offset >= fail_read_from) {
      const auto it = paths_.find(fd);
      if (it != paths_.end() && it->second.ends_with(fail_read_suffix)) {
        *got = 0;
        return {EIO};
      }
    }
    return EnvWrapper::pread(fd, buf, n, offset, got);
  }

  OsError pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) override {
    if (crashed) return {};  // the process is gone: nothing more reaches the file
    ++writes;
    if (crash_at_write != 0 && writes >= crash_at_write) {
      crashed = true;
      if (!tear_crash_write || n < 2) return {};
      // Only a part of the write reaches the file: the bytes from its start up to a
      // random point, which may lie inside a sector.
      n = 1 + static_cast<std::size_t>((std::uint64_t{tear_seed} * 2654435761u + n) % (n - 1));
      (void)write_tracked(fd, buf, n, offset);
      return {};
    }
    if (fail_write_at != 0 && writes >= fail_write_at) return {fail_write_errno};
    return write_tracked(fd, buf, n, offset);
  }

  OsError truncate(int fd, std::uint64_t size) override {
    if (crashed) return {};
    if (!track_unsynced) return EnvWrapper::truncate(fd, size);
    Unsynced* u = tracked(fd);
    const std::uint64_t before = size_of(fd);
    const std::uint64_t first = std::min(before, size) / kSector;
    const std::uint64_t end = (std::max(before, size) + kSector - 1) / kSector;
    if (u) remember_durable(*u, fd, first, end);
    const OsError e = EnvWrapper::truncate(fd, size);
    if (u) remember_now(*u, fd, first, end);
    return e;
  }

  OsError sync(int fd) override {
    if (crashed) return {};
    if (fail_sync) return {EIO};
    FileId id;
    if (id_of_fd(fd, &id)) forget(id);
    return real_sync ? EnvWrapper::sync(fd) : OsError{};
  }

  OsError rename(const std::string& from, const std::string& to) override {
    if (crashed) return {};
    // The file that was `to` is gone; the one renamed keeps its unsynced writes.
    FileId moved, replaced;
    const bool had_source = id_of_path(from, &moved);
    const bool had_target = id_of_path(to, &replaced);
    const OsError e = EnvWrapper::rename(from, to);
    if (e.ok() && had_target && !(had_source && same_file(moved, replaced))) forget(replaced);
    return e;
  }
  OsError rename_no_replace(const std::string& from, const std::string& to) override {
    if (crashed) return {};
    return EnvWrapper::rename_no_replace(from, to);
  }

  OsError remove(const std::string& path) override {
    if (crashed) return {};
    FileId id;
    const bool had = id_of_path(path, &id);
    const OsError e = EnvWrapper::remove(path);
    if (e.ok() && had) forget(id);
    return e;
  }

  std::chrono::steady_clock::time_point now() override { return clock_; }
  void sleep_for(std::chrono::milliseconds ms) override { clock_ += ms; }

  // Takes back every write that was not synced.
  void power_loss() {
    restore([](std::size_t) { return std::size_t{0}; });
  }

  // Each unsynced sector of each file keeps, at random, its durable bytes, its newest
  // bytes or a version between; a file keeps its durable length, extended to the last
  // sector past it that kept written bytes.
  void torn_power_loss(std::uint32_t seed) {
    std::mt19937 rng(seed);
    restore([&](std::size_t versions) {
      switch (rng() % 4) {
        case 0:
          return std::size_t{0};
        case 1:
          return versions - 1;
        default:
          return static_cast<std::size_t>(rng() % versions);
      }
    });
  }

  // Sectors written since their file was last synced, over every file: what a power loss
  // could change.
  [[nodiscard]] std::size_t unsynced_sectors() const {
    std::size_t n = 0;
    for (const auto& entry : unsynced_)
      n += entry.second.versions.size();
    return n;
  }

  bool crashed = false;
  bool track_unsynced = false;
  bool fail_sync = false;
  bool force_read_only = false;
  // Off: a sync only makes the writes durable in this Env's account and does not wait for
  // the disk (for loops that model every loss themselves).
  bool real_sync = true;
  long writes = 0;
  long fail_write_at = 0;
  std::string fail_read_suffix;
  std::uint64_t fail_read_from = 0;
  int fail_write_errno = EIO;  // the host's answer to the writes that fail
  long crash_at_write = 0;     // this write and everything after it never happen
  // The write at crash_at_write reaches the file in part, cut at a point tear_seed
  // chooses: a device that does not write a sector whole when the power goes.
  bool tear_crash_write = false;
  std::uint32_t tear_seed = 0;

 private:
  std::map<int, std::string> paths_;  // of the descriptors open
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator<(const FileId& a, const FileId& b) {
      return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
    }
  };
  // One file's writes since its last sync.
  struct Unsynced {
    int fd = -1;  // a descriptor of its own (no locks on it), to restore the file by
    std::uint64_t durable_size = 0;
    // Sector number -> its versions, durable first; a version shorter than a sector (or
    // empty) ends the file there.
    std::map<std::uint64_t, std::vector<std::string>> versions;
  };

  static bool id_of_fd(int fd, FileId* id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
  }
  static bool id_of_path(const std::string& path, FileId* id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
  }
  static bool same_file(const FileId& a, const FileId& b) { return !(a < b) && !(b < a); }
  static std::uint64_t size_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  static std::string read_sector(int fd, std::uint64_t sector) {
    std::string s(kSector, '\0');
    const ssize_t got = ::pread(fd, s.data(), kSector, static_cast<off_t>(sector * kSector));
    s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return s;
  }

  // A write that a power loss may take back, in whole or sector by sector.
  OsError write_tracked(int fd, const void* buf, std::size_t n, std::uint64_t offset) {
    if (!track_unsynced || n == 0) return EnvWrapper::pwrite(fd, buf, n, offset);
    Unsynced* u = tracked(fd);
    const std::uint64_t first = offset / kSector;
    const std::uint64_t last = (offset + n - 1) / kSector;
    if (u) remember_durable(*u, fd, first, last + 1);
    const OsError e = EnvWrapper::pwrite(fd, buf, n, offset);
    if (u) remember_now(*u, fd, first, last + 1);
    return e;
  }

  // The record of the file behind fd, made on its first unsynced write.
  Unsynced* tracked(int fd) {
    FileId id;
    if (!id_of_fd(fd, &id)) return nullptr;
    auto it = unsynced_.find(id);
    if (it != unsynced_.end()) return &it->second;
    // A new open file description of the same file: the service's descriptor may be
    // closed before the power goes, and one of our own carries none of its locks.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0) return nullptr;
    Unsynced& u = unsynced_[id];
    u.fd = own;
    u.durable_size = size_of(fd);
    return &u;
  }
  static void remember_durable(Unsynced& u, int fd, std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t s = first; s < end; ++s) {
      auto& v = u.versions[s];
      if (v.empty()) v.push_back(read_sector(fd, s));
    }
  }
  static void remember_now(Unsynced& u, int fd, std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t s = first; s < end; ++s)
      u.versions[s].push_back(read_sector(fd, s));
  }
  void forget(const FileId& id) {
    auto it = unsynced_.find(id);
    if (it == unsynced_.end()) return;
    ::close(it->second.fd);
    unsynced_.erase(it);
  }
  void forget_all() {
    for (auto& entry : unsynced_)
      ::close(entry.second.fd);
    unsynced_.clear();
  }

  // Writes back, for every unsynced sector, the version pick(number of versions) names.
  template <typename Pick>
  void restore(Pick&& pick) {
    for (auto& [id, u] : unsynced_) {
      std::uint64_t end = std::min(size_of(u.fd), u.durable_size);
      for (const auto& [sector, versions] : u.versions) {
        const std::string& v = versions[std::min(pick(versions.size()), versions.size() - 1)];
        std::string bytes = v;
        bytes.resize(kSector, '\0');
        if (::pwrite(u.fd, bytes.data(), bytes.size(), static_cast<off_t>(sector * kSector)) < 0) {
        }
        if (!v.empty()) end = std::max(end, sector * kSector + v.size());
      }
      if (::ftruncate(u.fd, static_cast<off_t>(end)) < 0) {
      }
    }
    forget_all();
  }

  std::map<FileId, Unsynced> unsynced_;
  std::chrono::steady_clock::time_point clock_{};
};

}  // namespace kestrel::testing
