#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/descriptors.h"
#include "platform/env.h"

namespace kestrel {
namespace {

using platform::open_away_from_std;

struct flock make_flock(short type, std::uint64_t offset, std::uint64_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(len);
  fl.l_pid = 0;  // required for open file description locks
  return fl;
}

class PosixEnv final : public Env {
 public:
  // A write past the process's file-size limit fails with EFBIG and halts like any other
  // failed write, instead of SIGXFSZ killing the program with the terminal left raw.
  PosixEnv() { ::signal(SIGXFSZ, SIG_IGN); }

  // Never through a symbolic link (ELOOP), and only a regular file: a FIFO, device or
  // socket planted under the name is closed again at once (ENXIO, as the host answers an
  // open of a socket), never waited on, read or written.
  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    if (create_exclusive) flags |= O_CREAT | O_EXCL;
    int fd = open_away_from_std(path.c_str(), flags, 0666);
    if (read_only) *read_only = false;
    if (fd < 0 && !create_exclusive && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      const int refusal = errno;
      fd = open_away_from_std(path.c_str(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
      if (fd >= 0 && read_only) *read_only = true;
      // The caller reads the reason for the refused read-write open from errno.
      if (fd >= 0) errno = refusal;
    }
    if (fd < 0) return -errno;
    const int saved = errno;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
      const int e = known ? ENXIO : errno;
      ::close(fd);
      return -e;
    }
    // Regular files ignore O_NONBLOCK; it is cleared all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    errno = saved;
    return fd;
  }

  void close(int fd) override { ::close(fd); }

  OsError pread(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t* got) override {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r =
          ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return {errno};
      }
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    *got = done;
    return {};
  }

  OsError pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) override {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done,
                                 static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return {errno};
      }
      done += static_cast<std::size_t>(r);
    }
    return {};
  }

  OsError sync(int fd) override {
    int r;
    do {
      r = ::fdatasync(fd);
    } while (r < 0 && errno == EINTR);
    return {r < 0 ? errno : 0};
  }

  OsError truncate(int fd, std::uint64_t size) override {
    return {::ftruncate(fd, static_cast<off_t>(size)) < 0 ? errno : 0};
  }

  OsError file_size(int fd, std::uint64_t* size) override {
    struct stat st {};
    if (::fstat(fd, &st) < 0) return {errno};
    *size = static_cast<std::uint64_t>(st.st_size);
    return {};
  }

  OsError remove(const std::string& path) override {
    return {::unlink(path.c_str()) < 0 ? errno : 0};
  }

  OsError rename_no_replace(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) < 0) {
      if (errno != EINVAL && errno != ENOSYS) return {errno};
      // A file system without it: a link fails just the same when `to` exists.
      if (::link(from.c_str(), to.c_str()) < 0) return {errno};
      ::unlink(from.c_str());
    }
    sync_directory_of(to);
    return {};
  }

  OsError rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) < 0) return {errno};
    sync_directory_of(to);
    return {};
  }

  // Makes a new directory entry durable.
  static void sync_directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const int dfd = open_away_from_std(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }

  bool exists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  bool directory_exists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  LockResult lock(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) override {
    return set_lock(fd, F_OFD_SETLK, kind, offset, len);
  }

  LockResult lock_wait(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) override {
    return set_lock(fd, F_OFD_SETLKW, kind, offset, len);
  }

  void unlock(int fd, std::uint64_t offset, std::uint64_t len) override {
    struct flock fl = make_flock(F_UNLCK, offset, len);
    ::fcntl(fd, F_OFD_SETLK, &fl);
  }

  bool lock_conflicts(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) override {
    struct flock fl = make_flock(kind == LockKind::kShared ? F_RDLCK : F_WRLCK, offset, len);
    if (::fcntl(fd, F_OFD_GETLK, &fl) < 0) return false;
    return fl.l_type != F_UNLCK;
  }

  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  void sleep_for(std::chrono::milliseconds ms) override { std::this_thread::sleep_for(ms); }

  // A link planted under the name is never followed (nor created through, when it
  // dangles), a FIFO never waited on, and a new file is readable and writable by its
  // owner only.
  OsError append_text(const std::string& path, const std::string& text) override {
    const int fd = open_away_from_std(
        path.c_str(), O_WRONLY | O_NOFOLLOW | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return {errno};
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
      const int e = known ? ENXIO : errno;
      ::close(fd);
      return {e};
    }
    OsError e = pwrite_append(fd, text);
    if (e.ok() && ::fsync(fd) < 0) e = {errno};
    ::close(fd);
    return e;
  }

 private:
  static OsError pwrite_append(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t r = ::write(fd, text.data() + done, text.size() - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        return {errno};
      }
      done += static_cast<std::size_t>(r);
    }
    return {};
  }

  static LockResult set_lock(int fd, int cmd, LockKind kind, std::uint64_t offset,
                             std::uint64_t len) {
    struct flock fl = make_flock(kind == LockKind::kShared ? F_RDLCK : F_WRLCK, offset, len);
    while (::fcntl(fd, cmd, &fl) < 0) {
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EACCES) ? LockResult::kConflict : LockResult::kError;
    }
    return LockResult::kGranted;
  }
};

}  // namespace

Env& posix_env() {
  static PosixEnv env;
  return env;
}

}  // namespace kestrel
