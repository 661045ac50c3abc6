#include "platform/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrel::platform {
namespace {

// The screen taken over: the alternate screen, no cursor, autowrap as usual, cleared,
// Alt sending ESC before the key in xterm (which otherwise sets the eighth bit, and
// inside tmux or screen that is a letter such as 'ø', never Alt-X); given back: the
// colours, the cursor and the ASCII set as usual, xterm's Alt as it was, the shell's
// screen. Kept as fixed strings, like the keyboard protocols' below, so that a signal
// handler can write them.
constexpr char kScreenOn[] =
    "\x1b[?1049h"             // alternate screen
    "\x1b[?25l"               // cursor hidden
    "\x1b[?7h"                // autowrap
    "\x1b[?1036s\x1b[?1036h"  // meta sends escape: its setting saved, then set
    "\x1b[2J";
constexpr char kScreenOff[] =
    "\x1b[0m"
    "\x1b(B"
    "\x1b[?25h"
    "\x1b[?1036r"  // meta sends escape as saved
    "\x1b[?1049l";
// The keyboard protocols that tell Ctrl-Enter and Ctrl-Esc apart, each with its undoing.
constexpr char kKittyOn[] = "\x1b[>1u";              // kitty keyboard protocol: disambiguate
constexpr char kKittyOff[] = "\x1b[<u";              // its flags as they were
constexpr char kModifyOtherKeysOn[] = "\x1b[>4;2m";  // xterm modifyOtherKeys level 2
constexpr char kModifyOtherKeysOff[] = "\x1b[>4;0m";
// Asks for the kitty keyboard flags, then for the device attributes, which every
// terminal answers: an answer to the first before the second means the protocol is there.
constexpr char kProtocolQuery[] = "\x1b[?u\x1b[c";

enum Protocol : int { kNoProtocol, kKitty, kModifyOtherKeys };

int g_in = -1, g_out = -1;
termios g_saved{};
std::atomic<int> g_protocol{kNoProtocol};
std::atomic<bool> g_active{false};
std::atomic<bool> g_resized{false};
std::atomic<bool> g_continued{false};
std::atomic<bool> g_stop_asked{false};

void raw_write(const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(g_out, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

template <std::size_t N>
void raw_write(const char (&s)[N]) {
  raw_write(s, N - 1);
}

// Async-signal-safe, like everything down to the signal handlers: writes and tcsetattr.
void protocol_on() {
  if (g_protocol == kKitty) raw_write(kKittyOn);
  if (g_protocol == kModifyOtherKeys) raw_write(kModifyOtherKeysOn);
}
void protocol_off() {
  if (g_protocol == kKitty) raw_write(kKittyOff);
  if (g_protocol == kModifyOtherKeys) raw_write(kModifyOtherKeysOff);
}

void restore_terminal() {
  if (!g_active.exchange(false)) return;
  protocol_off();
  raw_write(kScreenOff);
  ::tcsetattr(g_in, TCSAFLUSH, &g_saved);
}

void set_raw_mode(int when) {
  termios raw = g_saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(g_in, when, &raw);
}

void take_over_terminal() {
  set_raw_mode(TCSAFLUSH);
  raw_write(kScreenOn);
  protocol_on();
  g_active = true;
}

// After a stop: raw mode again at once, whatever the shell did with the terminal
// meanwhile; the screen and the keyboard protocol follow at the next refresh or key wait
// (Terminal::after_signal), so that a handler never writes into a refresh half sent.
void retake_terminal() {
  if (g_active) {
    set_raw_mode(TCSANOW);
  } else {
    take_over_terminal();
  }
}

void on_fatal(int sig) {
  restore_terminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// A stop asked by another process: taken at the next key wait, where it can be refused.
void on_stop(int) {
  g_stop_asked = true;
}

void on_continue(int) {
  const int saved = errno;
  retake_terminal();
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

TerminalType terminal_type(const char* term) {
  const std::string_view t = term == nullptr ? std::string_view() : std::string_view(term);
  if (t.empty() || t == "dumb") return TerminalType::kUnusable;
  if (t == "linux" || t.starts_with("linux-")) return TerminalType::kLinuxConsole;
  return TerminalType::kOther;
}

bool stop_is_resumable(const ProcessIds& self, const ProcessLookup& lookup) {
  if (self.group == self.session) return false;  // the session leader's group
  // Up the ancestors while they are in this group; the first outside it decides.
  long parent = self.parent;
  for (int depth = 0; depth < 64 && parent > 0; ++depth) {
    const std::optional<ProcessIds> p = lookup(parent);
    if (!p) return false;
    if (p->group != self.group) return p->session == self.session;
    parent = p->parent;
  }
  return false;
}

ProcessIds own_process_ids() {
  return {::getpid(), ::getppid(), ::getpgrp(), ::getsid(0)};
}

std::optional<ProcessIds> process_ids(long pid) {
  // /proc/PID/stat: pid (command) state ppid pgrp session ...; the command may hold
  // blanks and parentheses, so the fields are read after its last ')'.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  char state = 0;
  ProcessIds ids;
  ids.pid = pid;
  if (!(fields >> state >> ids.parent >> ids.group >> ids.session)) return std::nullopt;
  return ids;
}

std::vector<std::string> size_notice(int cols, int rows, bool in_tmux) {
  std::string text = "KESTREL needs a terminal of at least 80 x 25; this one is " +
                     std::to_string(cols) + " x " + std::to_string(rows) +
                     ". Please make the window larger.";
  if (in_tmux) {
    text +=
        " Inside tmux its status line takes a row: make the window 26 rows high, or turn "
        "the status line off (tmux set status off).";
  }
  std::vector<std::string> lines;
  const std::size_t width = cols > 0 ? static_cast<std::size_t>(cols) : 1;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string_view word = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    // A word longer than a whole line is cut where the line ends.
    while (word.size() > width) {
      lines.push_back(std::string(word.substr(0, width)));
      word.remove_prefix(width);
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  if (rows > 0 && lines.size() > static_cast<std::size_t>(rows))
    lines.resize(static_cast<std::size_t>(rows));
  return lines;
}

Terminal::Terminal(const char* term, int in_fd, int out_fd, const TerminalCharset& charset)
    : in_(in_fd), out_(out_fd), decoder_(charset), renderer_(charset) {
  const TerminalType type = terminal_type(term);
  if (type == TerminalType::kUnusable) {
    const std::string name = term == nullptr ? "TERM is not set"
                             : *term == '\0' ? "TERM is empty"
                                             : "TERM is " + std::string(term);
    throw std::runtime_error("this terminal cannot show the full-screen display (" + name +
                             "); start KESTREL in a terminal such as xterm, or set TERM to the "
                             "type of the terminal in use");
  }
  if (!::isatty(in_) || !::isatty(out_)) throw std::runtime_error("not a terminal");
  g_in = in_;
  g_out = out_;
  if (::tcgetattr(in_, &g_saved) < 0) throw std::runtime_error("cannot read the terminal mode");
  g_protocol = kNoProtocol;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    install(sig, on_fatal);
  }
  install(SIGTSTP, on_stop);
  install(SIGCONT, on_continue);
  install(SIGWINCH, on_resize);
  take_over_terminal();
  try {
    if (type == TerminalType::kOther) choose_keyboard_protocol();
  } catch (...) {
    restore_terminal();  // no destructor runs for a constructor that throws
    throw;
  }
  check_size();
}

void Terminal::choose_keyboard_protocol() {
  // The answers are taken out of the key stream by the decoder; keys typed meanwhile stay.
  write_all(kProtocolQuery);
  const auto until = Clock::now() + kQueryWait;
  while (!decoder_.replies().device_attributes) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    read_available(left);
    (void)decoder_.peek(Clock::now());
  }
  // Kitty complains about modifyOtherKeys, so it is asked for only where kitty's
  // protocol is not there.
  g_protocol = decoder_.replies().keyboard_flags ? kKitty : kModifyOtherKeys;
  protocol_on();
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
    const char* tmux = std::getenv("TMUX");
    std::string out = "\x1b[0m\x1b[2J";
    int row = 1;
    for (const std::string& line : size_notice(ws.ws_col, ws.ws_row, tmux != nullptr && *tmux))
      out += "\x1b[" + std::to_string(row++) + ";1H" + line;
    write_all(out);
  }
  if (too_small_ != small || !small) renderer_.invalidate();
  if (!small && too_small_) write_all("\x1b[0m\x1b[2J");
  too_small_ = small;
}

void Terminal::after_signal() {
  // A stop another process asked for is done here, or refused without a word.
  if (g_stop_asked.exchange(false)) (void)suspend();
  if (g_continued.exchange(false)) {
    // The alternate screen and the keyboard protocol again (a protocol still on is undone
    // first, so that the kitty protocol's stack of flags does not grow), then every cell.
    protocol_off();
    raw_write(kScreenOn);
    protocol_on();
    renderer_.invalidate();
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

bool Terminal::suspend() {
  // Stopped with nobody to continue it, the program would hang; so it stays.
  if (!stop_is_resumable(own_process_ids(), process_ids)) return false;
  // The terminal as the shell had it, then the whole process group stopped, as the
  // terminal's own Ctrl-Z would (a shell script that started the program waits in it).
  restore_terminal();
  ::signal(SIGTSTP, SIG_DFL);
  ::kill(0, SIGTSTP);  // back here once continued
  install(SIGTSTP, on_stop);
  // Continued, or the stop was dropped after all: never on in cooked mode.
  if (!g_active) take_over_terminal();
  g_continued = true;
  return true;
}

std::optional<keys::Key> Terminal::take(std::optional<keys::Key> k) {
  if (k && *k == keys::ctrl('Z')) {
    if (!suspend()) beep();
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
  // A report asks after every band whether a key is waiting: the terminal itself is
  // polled at most once every two milliseconds (a person cannot tell), keys already read
  // are seen at once.
  const Clock::time_point now = Clock::now();
  if (now - last_peek_poll_ >= std::chrono::milliseconds(2)) {
    read_available(std::chrono::milliseconds(0));
    last_peek_poll_ = now;
  }
  return decoder_.peek(now);
}

}  // namespace kestrel::platform
