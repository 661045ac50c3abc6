#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kestrel::testing {

// A pseudo-terminal standing in for a serial port: the program writes to its slave side,
// the test reads what arrives on the master side.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    slave_path_ = ::ptsname(master_);
    // Held open by the test so that the line's settings can be read and its bytes stay
    // readable after the device has closed it.
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("open pty slave");
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] const std::string& path() const { return slave_path_; }
  [[nodiscard]] termios settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  // Reads until `n` bytes arrived or nothing more comes for a while.
  [[nodiscard]] std::string read(std::size_t n) const { return read_until(n, 2000); }
  // Everything that has arrived so far, waiting a moment for more after each read.
  [[nodiscard]] std::string drain() const { return read_until(std::string::npos, 300); }

 private:
  [[nodiscard]] std::string read_until(std::size_t n, int wait_ms) const {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0) break;
      const ssize_t r = ::read(master_, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace kestrel::testing
