#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "data/env.h"

namespace kestrel::testing {

// An Env for fault tests: a clock that only moves when the service sleeps, writes that
// fail from the Nth one on, a "crash" after which nothing reaches the files, a "power
// loss" that takes back every write not yet synced, and files that open read-only.
class FaultEnv : public data::EnvWrapper {
 public:
  FaultEnv() : EnvWrapper(data::posix_env()) {}

  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    if (force_read_only && !create_exclusive) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (read_only) *read_only = true;
      if (fd >= 0) paths_[fd] = path;
      return fd < 0 ? -errno : fd;
    }
    const int fd = EnvWrapper::open(path, create_exclusive, read_only);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }

  data::OsError pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) override {
    if (crashed) return {};  // the process is gone: nothing more reaches the file
    ++writes;
    if (crash_at_write != 0 && writes >= crash_at_write) {
      crashed = true;
      return {};
    }
    if (fail_write_at != 0 && writes >= fail_write_at) return {EIO};
    if (track_unsynced) {
      Undo u{paths_[fd], offset, std::vector<char>(n), 0};
      std::size_t got = 0;
      (void)target().pread(fd, u.old.data(), n, offset, &got);
      u.old.resize(got);
      std::uint64_t size = 0;
      (void)target().file_size(fd, &size);
      u.size_before = size;
      undo_.push_back(std::move(u));
    }
    return EnvWrapper::pwrite(fd, buf, n, offset);
  }

  data::OsError sync(int fd) override {
    if (crashed) return {};
    if (fail_sync) return {EIO};
    const std::string& p = paths_[fd];
    std::erase_if(undo_, [&](const Undo& u) { return u.path == p; });
    return EnvWrapper::sync(fd);
  }

  data::OsError rename(const std::string& from, const std::string& to) override {
    if (crashed) return {};
    return EnvWrapper::rename(from, to);
  }
  data::OsError rename_no_replace(const std::string& from, const std::string& to) override {
    if (crashed) return {};
    return EnvWrapper::rename_no_replace(from, to);
  }

  void close(int fd) override {
    paths_.erase(fd);
    EnvWrapper::close(fd);
  }

  std::chrono::steady_clock::time_point now() override { return clock_; }
  void sleep_for(std::chrono::milliseconds ms) override { clock_ += ms; }

  // Takes back every write that was not synced, newest first.
  void power_loss() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      const int fd = ::open(it->path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      if (::pwrite(fd, it->old.data(), it->old.size(), static_cast<off_t>(it->offset)) < 0) {
      }
      if (::ftruncate(fd, static_cast<off_t>(it->size_before)) < 0) {
      }
      ::close(fd);
    }
    undo_.clear();
  }

  bool crashed = false;
  bool track_unsynced = false;
  bool fail_sync = false;
  bool force_read_only = false;
  long writes = 0;
  long fail_write_at = 0;
  long crash_at_write = 0;  // this write and everything after it never happen

 private:
  struct Undo {
    std::string path;
    std::uint64_t offset;
    std::vector<char> old;
    std::uint64_t size_before;
  };
  std::map<int, std::string> paths_;
  std::vector<Undo> undo_;
  std::chrono::steady_clock::time_point clock_{};
};

}  // namespace kestrel::testing
