#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel::platform {

// Moves a descriptor that landed on 0-2 (standard streams closed) out of their way, so
// that no stray write to a standard stream reaches a data file or a device, and a child's
// standard streams can be set up from it. A negative descriptor (a failed open) and its
// errno are passed through.
inline int away_from_std(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// open(2) retried when a signal interrupts it, the descriptor moved away from 0-2.
inline int open_away_from_std(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return away_from_std(fd);
}

}  // namespace kestrel::platform
