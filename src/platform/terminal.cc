#include "platform/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrel::platform {
namespace {

// Enter: the alternate screen, no cursor, the keyboard protocols; leave: undone in the
// reverse order. Kept as fixed strings so that a signal handler can write them.
constexpr char kEnter[] =
    "\x1b[?1049h"  // alternate screen
    "\x1b[?25l"    // cursor hidden
    "\x1b[?7h"     // autowrap as usual
    "\x1b[>1u"     // kitty keyboard protocol: disambiguate (Ctrl-Enter, Ctrl-Esc)
    "\x1b[>4;2m"   // xterm modifyOtherKeys level 2
    "\x1b[2J";
constexpr char kLeave[] =
    "\x1b[>4;0m"  // modifyOtherKeys off
    "\x1b[<u"     // kitty keyboard protocol: back to what it was
    "\x1b[0m"
    "\x1b[?25h"
    "\x1b[?1049l";

int g_in = -1, g_out = -1;
termios g_saved{};
std::atomic<bool> g_active{false};
std::atomic<bool> g_resized{false};
std::atomic<bool> g_continued{false};

void raw_write(const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(g_out, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Async-signal-safe: writes and tcsetattr only.
void restore_terminal() {
  if (!g_active.exchange(false)) return;
  raw_write(kLeave, sizeof kLeave - 1);
  ::tcsetattr(g_in, TCSAFLUSH, &g_saved);
}

void make_raw() {
  termios raw = g_saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(g_in, TCSAFLUSH, &raw);
  raw_write(kEnter, sizeof kEnter - 1);
  g_active = true;
}

void on_fatal(int sig) {
  restore_terminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_stop(int);

void install(int sig, void (*handler)(int));

void on_stop(int) {
  const int saved = errno;
  restore_terminal();
  ::signal(SIGTSTP, SIG_DFL);
  // The signal is blocked while its handler runs: unblock it so that it stops us now.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);  // stopped here until SIGCONT
  install(SIGTSTP, on_stop);
  errno = saved;
}

void on_continue(int) {
  const int saved = errno;
  if (!g_active) make_raw();
  g_continued = true;
  errno = saved;
}

void on_resize(int) {
  g_resized = true;
}

void install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

Terminal::Terminal(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {
  if (!::isatty(in_) || !::isatty(out_)) throw std::runtime_error("not a terminal");
  g_in = in_;
  g_out = out_;
  if (::tcgetattr(in_, &g_saved) < 0) throw std::runtime_error("cannot read the terminal mode");
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    install(sig, on_fatal);
  }
  install(SIGTSTP, on_stop);
  install(SIGCONT, on_continue);
  install(SIGWINCH, on_resize);
  make_raw();
  check_size();
}

Terminal::~Terminal() {
  restore_terminal();
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
                  SIGTSTP, SIGCONT, SIGWINCH}) {
    ::signal(sig, SIG_DFL);
  }
}

void Terminal::write_all(const std::string& bytes) {
  raw_write(bytes.data(), bytes.size());
}

void Terminal::check_size() {
  winsize ws{};
  const bool known = ::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
  const bool small = known && (ws.ws_col < kCols || ws.ws_row < kRows);
  if (small) {
    const std::string notice = "KESTREL needs a terminal of at least 80 x 25; this one is " +
                               std::to_string(ws.ws_col) + " x " + std::to_string(ws.ws_row) +
                               ". Please make it larger.";
    write_all("\x1b[0m\x1b[2J\x1b[1;1H" +
              notice.substr(0, ws.ws_col > 0 ? ws.ws_col * ws.ws_row : 0));
  }
  if (too_small_ != small || !small) renderer_.invalidate();
  if (!small && too_small_) write_all("\x1b[0m\x1b[2J");
  too_small_ = small;
}

void Terminal::after_signal() {
  if (g_continued.exchange(false)) {
    renderer_.invalidate();
    write_all("\x1b[2J");
    check_size();
    if (have_cells_ && !too_small_) write_all(renderer_.render(last_cells_, last_cursor_));
  }
  if (g_resized.exchange(false)) {
    check_size();
    if (have_cells_ && !too_small_) {
      write_all("\x1b[0m\x1b[2J");
      write_all(renderer_.render(last_cells_, last_cursor_));
    }
  }
}

void Terminal::present(const CellBuffer& cells, const CursorState& cursor) {
  after_signal();
  last_cells_ = cells;
  last_cursor_ = cursor;
  have_cells_ = true;
  if (too_small_) return;
  const std::string bytes = renderer_.render(cells, cursor);
  if (!bytes.empty()) write_all(bytes);  // one write per refresh
}

void Terminal::beep() {
  write_all("\a");
}

void Terminal::read_available(std::chrono::milliseconds wait) {
  pollfd p{in_, POLLIN, 0};
  const int timeout = static_cast<int>(std::max<long long>(0, wait.count()));
  const int r = ::poll(&p, 1, timeout);
  const auto now = Clock::now();
  if (r > 0 && (p.revents & POLLIN)) {
    char buf[512];
    const ssize_t n = ::read(in_, buf, sizeof buf);
    if (n > 0) decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), now);
  } else if (r > 0 && (p.revents & (POLLHUP | POLLERR))) {
    // The terminal is gone: nobody can answer any more.
    throw std::runtime_error("the terminal was closed");
  }
}

void Terminal::suspend() {
  // Ctrl-Z: the terminal as the shell had it, then stopped until continued.
  restore_terminal();
  ::raise(SIGTSTP);
}

std::optional<keys::Key> Terminal::take(std::optional<keys::Key> k) {
  if (k && *k == keys::ctrl('Z')) {
    suspend();
    after_signal();
    return std::nullopt;
  }
  return k;
}

std::optional<keys::Key> Terminal::read(std::chrono::milliseconds wait) {
  after_signal();
  if (auto k = decoder_.next(Clock::now())) return take(k);
  // Wait no longer than a pending ESC needs to be decided.
  if (const auto d = decoder_.deadline()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(d.value() - Clock::now());
    wait =
        std::min(wait, std::max(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0)));
  }
  read_available(wait);
  after_signal();
  return take(decoder_.next(Clock::now()));
}

std::optional<keys::Key> Terminal::peek() {
  read_available(std::chrono::milliseconds(0));
  return decoder_.peek(Clock::now());
}

}  // namespace kestrel::platform
