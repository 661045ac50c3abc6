#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The seam between the program and the host: files, byte-range locks,
// syncing, time. Everything the service asks of the operating system goes through an
// Env, so that tests can fail chosen calls, drop unsynced bytes or stop the clock.
namespace kestrel {

// A failed call: the operating system's error number (0 for success).
struct OsError {
  int code = 0;
  [[nodiscard]] bool ok() const { return code == 0; }
};

enum class LockKind { kShared, kExclusive };
enum class LockResult { kGranted, kConflict, kError };

class Env {
 public:
  virtual ~Env() = default;

  // Opens path for reading and writing (falling back to reading only when
  // read_only_fallback and the write open is refused). Never returns a descriptor
  // 0-2. create_exclusive: the file must not exist yet. Result: descriptor or -errno.
  virtual int open(const std::string& path, bool create_exclusive, bool* read_only) = 0;
  virtual void close(int fd) = 0;
  // Whole count or an error; a short read at the end of the file is not an error.
  virtual OsError pread(int fd, void* buf, std::size_t n, std::uint64_t offset,
                        std::size_t* got) = 0;
  virtual OsError pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) = 0;
  virtual OsError sync(int fd) = 0;
  virtual OsError truncate(int fd, std::uint64_t size) = 0;
  virtual OsError file_size(int fd, std::uint64_t* size) = 0;
  virtual OsError remove(const std::string& path) = 0;
  // Replaces `to` by `from` atomically, then syncs the directory.
  virtual OsError rename(const std::string& from, const std::string& to) = 0;
  // The same, but fails with EEXIST when `to` exists.
  virtual OsError rename_no_replace(const std::string& from, const std::string& to) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual bool directory_exists(const std::string& path) = 0;

  // Open-file-description locks: a lock belongs to the descriptor it was taken on, so two
  // descriptors of one process conflict like two processes, and the kernel drops the
  // locks when the descriptor is closed or the process dies.
  virtual LockResult lock(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) = 0;
  virtual void unlock(int fd, std::uint64_t offset, std::uint64_t len) = 0;
  // Waits for the lock; only for the short per-operation locks.
  virtual LockResult lock_wait(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) = 0;
  // True when another descriptor holds a lock that would conflict with `kind`.
  virtual bool lock_conflicts(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) = 0;

  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds ms) = 0;

  // Appends text to a file, creating it when missing (the halt dump): never through a
  // symbolic link nor to anything but a regular file, a new file readable and writable by
  // its owner only. The host's error when the text could not be written and synced.
  virtual OsError append_text(const std::string& path, const std::string& text) = 0;
};

// The real host. Its first use makes the process ignore SIGXFSZ, so that a write past the
// file-size limit fails with EFBIG like any other failed write.
[[nodiscard]] Env& posix_env();

// Forwards every call to a target; a test fake derives from it and overrides only what
// it needs.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    return target_.open(path, create_exclusive, read_only);
  }
  void close(int fd) override { target_.close(fd); }
  OsError pread(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t* got) override {
    return target_.pread(fd, buf, n, offset, got);
  }
  OsError pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) override {
    return target_.pwrite(fd, buf, n, offset);
  }
  OsError sync(int fd) override { return target_.sync(fd); }
  OsError truncate(int fd, std::uint64_t size) override { return target_.truncate(fd, size); }
  OsError file_size(int fd, std::uint64_t* size) override { return target_.file_size(fd, size); }
  OsError remove(const std::string& path) override { return target_.remove(path); }
  OsError rename(const std::string& from, const std::string& to) override {
    return target_.rename(from, to);
  }
  OsError rename_no_replace(const std::string& from, const std::string& to) override {
    return target_.rename_no_replace(from, to);
  }
  bool exists(const std::string& path) override { return target_.exists(path); }
  bool directory_exists(const std::string& path) override { return target_.directory_exists(path); }
  LockResult lock(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) override {
    return target_.lock(fd, kind, offset, len);
  }
  void unlock(int fd, std::uint64_t offset, std::uint64_t len) override {
    target_.unlock(fd, offset, len);
  }
  LockResult lock_wait(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) override {
    return target_.lock_wait(fd, kind, offset, len);
  }
  bool lock_conflicts(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) override {
    return target_.lock_conflicts(fd, kind, offset, len);
  }
  std::chrono::steady_clock::time_point now() override { return target_.now(); }
  void sleep_for(std::chrono::milliseconds ms) override { target_.sleep_for(ms); }
  OsError append_text(const std::string& path, const std::string& text) override {
    return target_.append_text(path, text);
  }

 protected:
  Env& target() { return target_; }

 private:
  Env& target_;
};

}  // namespace kestrel
