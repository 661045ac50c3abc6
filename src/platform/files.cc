#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel {
namespace {

class HostFiles final : public FileSource {
 public:
  // Only a regular file is read, never through a link: the help file is looked for in the
  // data directory first, which others may write to; a FIFO or device planted under the
  // name is never waited on (opened without blocking, then refused).
  std::optional<std::string> read_text(const std::string& path) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      text.emplace();
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) text.reset();
        if (n <= 0) break;
        text->append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    return text;
  }
};

}  // namespace

FileSource& host_files() {
  static HostFiles files;
  return files;
}

}  // namespace kestrel
