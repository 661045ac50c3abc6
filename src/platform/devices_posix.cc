#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/descriptors.h"
#include "platform/devices_posix.h"

extern char** environ;

namespace kestrel::platform {
namespace {

DeviceError os_fail(int err, const std::string& what) {
  return {err, what + ": " + std::strerror(err)};
}

// Blocking again after an opening that must not wait (a FIFO without a reader, a modem
// line without carrier).
bool set_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

DeviceError write_all(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno, what);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

speed_t speed_of(int baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B9600;
  }
}

// Starts `args` (looked up in PATH unless the program holds a '/') with standard input,
// output and error on the descriptors given (-1: /dev/null), no signal blocked, SIGPIPE
// and SIGXFSZ as they normally are. `c_locale`: its messages in the C locale, to be read
// by this program. The process number, or the error of the start.
int spawn_program(std::vector<std::string> args, int in, int out, int err, bool c_locale,
                  pid_t* pid) {
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  std::vector<char*> env;
  char** envp = environ;
  if (c_locale) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v = *e;
      if (v.rfind("LC_", 0) == 0 || v.rfind("LANG=", 0) == 0 || v.rfind("LANGUAGE=", 0) == 0) {
        continue;
      }
      env.push_back(*e);
    }
    env_text.emplace_back("LC_ALL=C");
    env.push_back(env_text.back().data());
    env.push_back(nullptr);
    envp = env.data();
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  const int fds[3] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    } else {
      ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = ::posix_spawnp(pid, argv[0], &actions, &attr, argv.data(), envp);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Waits for a child; its wait status, or -1 (errno set) when it cannot be waited for.
int wait_child(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : status;
}

// What a short status query of the printing system (lpstat) printed, in the C locale, when
// it ran and ended with status 0; nothing otherwise.
std::optional<std::string> query(std::vector<std::string> args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  for (int* fd : {&out[0], &out[1]})
    *fd = away_from_std(*fd);
  pid_t pid = -1;
  const int rc = spawn_program(std::move(args), -1, out[1], out[1], true, &pid);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (text.size() < 8000) text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  if (rc != 0) return std::nullopt;
  const int status = wait_child(pid);
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

class PlainFileDevice final : public Device {
 public:
  explicit PlainFileDevice(std::string path) : path_(std::move(path)) {}
  ~PlainFileDevice() override { (void)close(); }
  PlainFileDevice(const PlainFileDevice&) = delete;
  PlainFileDevice& operator=(const PlainFileDevice&) = delete;

  DeviceError open(OpenMode mode) override {
    if (fd_ >= 0) return {EBUSY, path_ + ": already open"};
    // Never through a symbolic link, never blocked by a FIFO planted under the name.
    const int fd = open_away_from_std(
        path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return os_fail(errno, path_);
    DeviceError e = take(fd, mode);
    if (!e.ok()) {
      ::close(fd);
      return e;
    }
    fd_ = fd;
    return {};
  }

  DeviceError write(std::string_view bytes) override {
    if (fd_ < 0) return {EBADF, path_ + ": not open"};
    return write_all(fd_, bytes, path_);
  }

  DeviceError close() override {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return os_fail(errno, path_);
    return {};
  }

 private:
  // Checks that the file opened is this user's own plain file with one name, makes it
  // private, locks it, and truncates it or goes to its end.
  DeviceError take(int fd, OpenMode mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_fail(errno, path_);
    if (!S_ISREG(st.st_mode)) return {EINVAL, path_ + ": not a plain file"};
    if (st.st_uid != ::geteuid()) return {EPERM, path_ + ": belongs to another user"};
    if (st.st_nlink != 1) return {EPERM, path_ + ": has more than one name"};
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) return os_fail(errno, path_);
    if (!set_blocking(fd)) return os_fail(errno, path_);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, however long it grows
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      if (errno == EAGAIN || errno == EACCES) {
        return {EAGAIN, path_ + ": in use by another station"};
      }
      return os_fail(errno, path_);
    }
    if (mode == OpenMode::kCreate) {
      if (::ftruncate(fd, 0) != 0) return os_fail(errno, path_);
    } else if (::lseek(fd, 0, SEEK_END) < 0) {
      return os_fail(errno, path_);
    }
    return {};
  }

  std::string path_;
  int fd_ = -1;
};

class CharDevice final : public Device {
 public:
  CharDevice(std::string path, std::optional<int> baud) : path_(std::move(path)), baud_(baud) {}
  ~CharDevice() override { (void)close(); }
  CharDevice(const CharDevice&) = delete;
  CharDevice& operator=(const CharDevice&) = delete;

  DeviceError open(OpenMode) override {
    if (fd_ >= 0) return {EBUSY, path_ + ": already open"};
    // Never created: a missing device is an error, not a new file. O_NOCTTY: a serial line
    // never becomes the program's controlling terminal.
    const int fd =
        open_away_from_std(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return os_fail(errno, path_);
    DeviceError e = prepare(fd);
    if (!e.ok()) {
      if (restore_) ::tcsetattr(fd, TCSANOW, &saved_);
      restore_ = false;
      ::close(fd);
      return e;
    }
    fd_ = fd;
    return {};
  }

  DeviceError write(std::string_view bytes) override {
    if (fd_ < 0) return {EBADF, path_ + ": not open"};
    return write_all(fd_, bytes, path_);
  }

  // Waits until a line has sent every byte, puts its settings back and closes it.
  DeviceError close() override {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    DeviceError e;
    if (restore_) {
      while (::tcdrain(fd) != 0) {
        if (errno != EINTR) {
          e = os_fail(errno, path_);
          break;
        }
      }
      if (::tcsetattr(fd, TCSANOW, &saved_) != 0 && e.ok()) e = os_fail(errno, path_);
      restore_ = false;
    }
    if (::close(fd) != 0 && errno != EINTR && e.ok()) e = os_fail(errno, path_);
    return e;
  }

 private:
  DeviceError prepare(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_fail(errno, path_);
    const bool tty = ::isatty(fd) != 0;
    if (baud_ && !tty) return {ENOTTY, path_ + ": not a serial line"};
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
      return {ENODEV, path_ + ": not a device"};
    }
    if (tty) {
      if (::tcgetattr(fd, &saved_) != 0) return os_fail(errno, path_);
      restore_ = true;
      // Raw: no byte translated, held back or taken as a signal; eight data bits, the
      // modem lines ignored.
      termios raw = saved_;
      ::cfmakeraw(&raw);
      raw.c_cflag |= CLOCAL | CREAD;
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      if (baud_) {
        const speed_t speed = speed_of(*baud_);
        if (::cfsetospeed(&raw, speed) != 0 || ::cfsetispeed(&raw, speed) != 0) {
          return os_fail(errno, path_);
        }
      }
      if (::tcsetattr(fd, TCSANOW, &raw) != 0) return os_fail(errno, path_);
      // tcsetattr succeeds when any one change was made: check the ones that matter.
      termios now{};
      if (::tcgetattr(fd, &now) != 0) return os_fail(errno, path_);
      if ((now.c_oflag & OPOST) != 0 || (now.c_lflag & (ICANON | ECHO | ISIG)) != 0) {
        return {EIO, path_ + ": cannot be set to raw mode"};
      }
      if (baud_ && ::cfgetospeed(&now) != speed_of(*baud_)) {
        return {EINVAL, path_ + ": cannot be set to " + std::to_string(*baud_) + " baud"};
      }
    }
    if (!set_blocking(fd)) return os_fail(errno, path_);
    return {};
  }

  std::string path_;
  std::optional<int> baud_;
  int fd_ = -1;
  termios saved_{};
  bool restore_ = false;
};

class QueueDevice final : public Device {
 public:
  QueueDevice(std::string queue, std::string lp_program, bool text)
      : queue_(std::move(queue)),
        lp_(std::move(lp_program)),
        text_(text),
        what_(queue_.empty() ? "the default print queue" : "print queue " + queue_) {}
  ~QueueDevice() override { (void)close(); }
  QueueDevice(const QueueDevice&) = delete;
  QueueDevice& operator=(const QueueDevice&) = delete;

  bool one_job_per_opening() const override { return true; }
  std::string notice() const override { return notice_; }

  DeviceError open(OpenMode) override {
    if (pid_ > 0) return {EBUSY, what_ + ": already open"};
    if (!queue_.empty() && !valid_queue_name(queue_)) {
      return {EINVAL, "not a plain print queue name: " + queue_};
    }
    failure_ = {};
    notice_.clear();
    stderr_text_.clear();
    // The report reaches lp's standard input through a socket rather than a pipe, so that
    // a write after lp has ended fails with EPIPE instead of raising SIGPIPE.
    int in[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
      return os_fail(errno, what_);
    }
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) {
      const DeviceError e = os_fail(errno, what_);
      ::close(in[0]);
      ::close(in[1]);
      return e;
    }
    for (int* fd : {&in[0], &in[1], &err[0], &err[1]})
      *fd = away_from_std(*fd);
    const DeviceError e = spawn(in[1], err[1]);
    ::close(in[1]);
    ::close(err[1]);
    if (!e.ok()) {
      ::close(in[0]);
      ::close(err[0]);
      return e;
    }
    ::shutdown(in[0], SHUT_RD);
    in_ = in[0];
    err_ = err[0];
    return {};
  }

  DeviceError write(std::string_view report) override {
    if (pid_ <= 0) return failure_.ok() ? DeviceError{EBADF, what_ + ": not open"} : failure_;
    std::string text;
    if (text_) text = report_as_text(report);
    std::string_view bytes = text_ ? std::string_view(text) : report;
    while (!bytes.empty()) {
      pollfd fds[2] = {{in_, POLLOUT, 0}, {err_, POLLIN, 0}};
      const nfds_t n = err_ >= 0 ? 2 : 1;
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        return os_fail(errno, what_);
      }
      // Its messages are read meanwhile, so that lp never waits on a full pipe while we
      // wait for it to take more of the report.
      if (n == 2 && fds[1].revents != 0) read_stderr();
      if (fds[0].revents == 0) continue;
      const ssize_t w = ::send(in_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        const int saved = errno;
        if (saved == EPIPE || saved == ECONNRESET) {
          // lp ended before taking the whole report: its own words say why.
          if (finish().ok()) failure_ = os_fail(saved, what_);
          return failure_;
        }
        return os_fail(saved, what_);
      }
      bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
  }

  // Ends lp's input and waits for it; the job was handed over only when it ends with 0.
  DeviceError close() override {
    if (pid_ <= 0) {
      // A failure seen while writing is told again: the job was not printed.
      return std::exchange(failure_, DeviceError{});
    }
    DeviceError e = finish();
    failure_ = {};
    return e;
  }

 private:
  DeviceError spawn(int child_in, int child_err) {
    // Raw: the printer gets the report's bytes as they are. Text: the printing system
    // renders the plain text for whatever printer the queue has.
    std::vector<std::string> args{lp_, "-s", "-o", text_ ? "document-format=text/plain" : "raw"};
    if (!queue_.empty()) {
      args.emplace_back("-d");
      args.push_back(queue_);
    }
    args.emplace_back("--");
    pid_t pid = -1;
    const int rc = spawn_program(std::move(args), child_in, -1, child_err, false, &pid);
    if (rc != 0) return os_fail(rc, what_ + ": cannot run " + lp_);
    pid_ = pid;
    return {};
  }

  // lpstat, beside lp when lp is named by a path.
  std::string lpstat() const {
    const auto slash = lp_.rfind('/');
    return slash == std::string::npos ? "lpstat" : lp_.substr(0, slash + 1) + "lpstat";
  }

  // After a job was taken: whether its queue is stopped, so that the user knows the report
  // is not printing. Nothing is said when lpstat cannot tell.
  void check_queue() {
    std::string queue = queue_;
    if (queue.empty()) {
      const std::optional<std::string> d = query({lpstat(), "-d"});
      const std::string_view prefix = "system default destination: ";
      if (!d || d->rfind(prefix, 0) != 0) return;
      queue = d->substr(prefix.size());
      while (!queue.empty() && (queue.back() == '\n' || queue.back() == ' '))
        queue.pop_back();
      if (!valid_queue_name(queue)) return;
    }
    const std::optional<std::string> p = query({lpstat(), "-p", queue});
    if (p && p->rfind("printer " + queue + " disabled", 0) == 0) {
      notice_ = "printer " + queue + " is stopped; the report waits in its queue";
    }
  }

  // After lp failed: a scheduler that cannot be reached is the cause, whatever lp said
  // (it names a missing default queue or printer then, which would mislead).
  bool scheduler_unreachable() const {
    const std::optional<std::string> r = query({lpstat(), "-r"});
    return r && r->rfind("scheduler is not running", 0) == 0;
  }

  // Keeps the start of what lp says on its standard error; closes the pipe at its end.
  void read_stderr() {
    char buf[512];
    ssize_t n;
    do {
      n = ::read(err_, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ::close(err_);
      err_ = -1;
      return;
    }
    if (stderr_text_.size() < 2000) stderr_text_.append(buf, static_cast<std::size_t>(n));
  }

  // The last non-empty line lp wrote on its standard error.
  std::string lp_message() const {
    std::string_view s = stderr_text_;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
      s.remove_suffix(1);
    }
    const auto nl = s.find_last_of('\n');
    if (nl != std::string_view::npos) s.remove_prefix(nl + 1);
    return std::string(s);
  }

  DeviceError finish() {
    if (in_ >= 0) ::close(std::exchange(in_, -1));
    while (err_ >= 0)
      read_stderr();
    const int status = wait_child(pid_);
    const int wait_errno = errno;
    pid_ = -1;
    if (status < 0) {
      failure_ = os_fail(wait_errno, what_ + ": cannot learn whether " + lp_ + " took the report");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      failure_ = {};
      check_queue();
    } else if (scheduler_unreachable()) {
      failure_ = {EIO, what_ + ": the print scheduler cannot be reached"};
    } else {
      const std::string message = lp_message();
      std::string text = what_ + ": ";
      if (!message.empty()) {
        text += message;
      } else if (WIFEXITED(status)) {
        text += lp_ + " ended with status " + std::to_string(WEXITSTATUS(status));
      } else {
        text += lp_ + " was ended by signal " + std::to_string(WTERMSIG(status));
      }
      failure_ = {EIO, std::move(text)};
    }
    return failure_;
  }

  std::string queue_;
  std::string lp_;
  bool text_ = false;
  std::string what_;
  std::string notice_;
  pid_t pid_ = -1;
  int in_ = -1;
  int err_ = -1;
  std::string stderr_text_;
  DeviceError failure_;
};

}  // namespace

std::unique_ptr<Device> make_plain_file_device(std::string path) {
  return std::make_unique<PlainFileDevice>(std::move(path));
}

std::unique_ptr<Device> make_queue_device(std::string queue, std::string lp_program, bool text) {
  return std::make_unique<QueueDevice>(std::move(queue), std::move(lp_program), text);
}

std::unique_ptr<Device> make_char_device(std::string path, std::optional<int> baud) {
  return std::make_unique<CharDevice>(std::move(path), baud);
}

}  // namespace kestrel::platform
