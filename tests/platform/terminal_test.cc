/*
 * Checks the terminal layer from three sides: plain functions over tables of cases, process ids
 * taken from made-up trees and from the system, and whole Terminal objects run on a pseudo
 * terminal. In the last group a Terminal gets the slave descriptor, while a thread in Pty collects
 * what it writes and sends back a scripted answer. A test then compares the collected bytes, the
 * terminal mode and the keys read. What Terminal undoes on destruction can be seen only after its
 * scope has ended, so such tests read the output once inside the block and once behind it.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace kestrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(TerminalType, RefusesTerminalsWithoutCursorAddressing) {
  // The null pointer stands for an unset TERM. "linux-16color" must count as the console too, so
  // comparing with "linux" alone would not do; "xterm-kitty" gets no type of its own, since the
  // keyboard protocol is found by asking.
  const std::pair<const char*, TerminalType> cases[] = {
      {nullptr, TerminalType::kUnusable},
      {"", TerminalType::kUnusable},
      {"dumb", TerminalType::kUnusable},
      {"linux", TerminalType::kLinuxConsole},
      {"linux-16color", TerminalType::kLinuxConsole},
      {"xterm-256color", TerminalType::kOther},
      {"tmux-256color", TerminalType::kOther},
      {"xterm-kitty", TerminalType::kOther},
  };
  for (const auto& [term, type] : cases) {
    EXPECT_EQ(terminal_type(term), type) << (term ? term : "(unset)");
  }
}

// Process trees: pid -> ids; the process asking is always 100.
struct StopCase {
  const char* started;
  // A pid absent from the map is a process whose ids cannot be read.
  std::map<long, ProcessIds> tree;
  bool resumable;
};

TEST(StopIsResumable, OnlyWhereAShellWithJobControlWaits) {
  // The ids are pid, parent, group, session. In the script case 100 shares group 60 with its
  // parent, so the parent tells nothing; 60's own parent 50 is in the same session but another
  // group, and that is the shell that can resume the job.
  const StopCase cases[] = {
      {"from an interactive shell", {{100, {100, 50, 100, 50}}, {50, {50, 1, 50, 50}}}, true},
      {"by exec, as the session's command", {{100, {100, 1, 100, 100}}}, false},
      {"by a shell without job control (a pane's or ssh's command)",
       {{100, {100, 50, 50, 50}}, {50, {50, 1, 50, 50}}},
       false},
      {"by a script run from an interactive shell",
       {{100, {100, 60, 60, 50}}, {60, {60, 50, 60, 50}}, {50, {50, 1, 50, 50}}},
       true},
      {"its shell gone: taken over by init", {{100, {100, 1, 100, 50}}, {1, {1, 0, 1, 1}}}, false},
      {"its parent outside this pid namespace", {{100, {100, 0, 100, 50}}}, false},
      {"its parent unreadable", {{100, {100, 50, 100, 50}}}, false},
  };
  for (const StopCase& c : cases) {
    // Takes the place of the system's process table, so each tree is judged without starting
    // processes.
    const auto lookup = [&](long pid) -> std::optional<ProcessIds> {
      const auto it = c.tree.find(pid);
      if (it == c.tree.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(stop_is_resumable(c.tree.at(100), lookup), c.resumable) << c.started;
  }
}

TEST(StopIsResumable, ReadsThisProcessFromTheSystem) {
  const ProcessIds self = own_process_ids();
  // The same process looked up by number must agree with what it knows of itself.
  const std::optional<ProcessIds> read = process_ids(self.pid);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->parent, self.parent);
  EXPECT_EQ(read->group, self.group);
  EXPECT_EQ(read->session, self.session);
}

// A pseudo terminal: the program's side is `slave`; a thread on the other side keeps
// what the program writes and answers the keyboard protocol query as told.
class Pty {
 public:
  // The thread starts in the body, when all members are built, because pump() uses some declared
  // after reader_. Failures abort, as gtest's ASSERT macros cannot be used in a constructor.
  // O_NOCTTY keeps the pair from becoming the test's controlling terminal.
  explicit Pty(std::string answer) : answer_(std::move(answer)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
    slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) std::abort();
    reader_ = std::thread([this] { pump(); });
  }
  // The thread is joined before the descriptors close, so pump() never polls a closed one.
  ~Pty() {
    stop_ = true;
    reader_.join();
    ::close(slave);
    ::close(master_);
  }
  // Everything the program wrote so far, once it has been quiet for a moment.
  std::string output() {
    std::string last;
    // Two equal samples 20 ms apart count as quiet, and so does a buffer still empty at the first.
    // A hundred rounds bound the wait to about two seconds.
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(20ms);
      std::lock_guard lock(mutex_);
      if (out_ == last) break;
      last = out_;
    }
    return last;
  }
  void clear() {
    (void)output();
    // Locked only now: output() takes the same mutex, which is not recursive. Its wait lets late
    // bytes arrive, so they are not left for the next check.
    std::lock_guard lock(mutex_);
    out_.clear();
  }
  // Takes no lock, because pump() calls it with mutex_ held.
  void type(std::string_view bytes) const { (void)::write(master_, bytes.data(), bytes.size()); }
  // The mode belongs to the terminal, not to a descriptor, so this sees what a Terminal set
  // through its own use of the slave.
  [[nodiscard]] termios mode() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }

  int slave = -1;

 private:
  void pump() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The 10 ms limit lets the loop notice stop_ while nothing is written.
      if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      out_.append(buf, static_cast<std::size_t>(n));
      // Searches all the output kept, so a request split over two reads is still found; answered_
      // keeps the answer from being sent again while the request stays in out_.
      if (!answered_ && out_.find("\x1b[c") != std::string::npos) {
        answered_ = true;
        type(answer_);
      }
    }
  }

  int master_ = -1;
  std::string answer_;
  std::thread reader_;
  std::mutex mutex_;
  std::string out_;
  bool answered_ = false;
  // Atomic because the destructor sets it while the thread reads it without the mutex.
  std::atomic<bool> stop_{false};
};

bool has(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

constexpr std::string_view kKittyPush = "\x1b[>1u", kKittyPop = "\x1b[<u";
constexpr std::string_view kOtherKeysOn = "\x1b[>4;2m", kOtherKeysOff = "\x1b[>4;0m";
constexpr std::string_view kQuery = "\x1b[?u";
// Saves the mode before setting it, so that the restore below brings back the user's own choice
// instead of just switching it off.
constexpr std::string_view kMetaSendsEscapeOn = "\x1b[?1036s\x1b[?1036h";
constexpr std::string_view kMetaSendsEscapeBack = "\x1b[?1036r";

TEST(Terminal, RefusesADumbTerminalBeforeTouchingIt) {
  Pty pty("");
  const termios before = pty.mode();
  // The cast gives the list one element type; a bare nullptr would not deduce.
  for (const char* term : {"dumb", "", static_cast<const char*>(nullptr)}) {
    try {
      Terminal t(term, pty.slave, pty.slave);
      ADD_FAILURE() << "accepted TERM=" << (term ? term : "(unset)");
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(has(e.what(), "TERM")) << e.what();
    }
  }
  // The constructor threw, so no destructor ran to tidy up: silence and an unchanged mode mean
  // nothing was touched.
  EXPECT_EQ(pty.output(), "");
  EXPECT_EQ(pty.mode().c_lflag, before.c_lflag);
}

struct ProtocolCase {
  const char* terminal;
  const char* term;
  std::string answer;  // to the query
  bool asked;          // whether the query was sent
  std::string_view on, off, never_on, never_off;
};

TEST(Terminal, AsksForKittysProtocolFirstAndModifyOtherKeysOnlyWhereItIsMissing) {
  // Only kitty's answer has the part ending in u; xterm's has just the one ending in c, which
  // shows that the query itself went unanswered.
  const ProtocolCase cases[] = {
      {"kitty", "xterm-kitty", "\x1b[?0u\x1b[?62;22c", true, kKittyPush, kKittyPop, kOtherKeysOn,
       kOtherKeysOff},
      {"xterm", "xterm-256color", "\x1b[?64;1;2;6c", true, kOtherKeysOn, kOtherKeysOff, kKittyPush,
       kKittyPop},
      {"a terminal that answers nothing", "vt220", "", true, kOtherKeysOn, kOtherKeysOff,
       kKittyPush, kKittyPop},
  };
  for (const ProtocolCase& c : cases) {
    Pty pty(c.answer);
    std::string start, end;
    {
      Terminal t(c.term, pty.slave, pty.slave);
      start = pty.output();
      // The answers are no keys; a key typed after them is.
      pty.type("x");
      EXPECT_EQ(t.read(1000ms), 'x') << c.terminal;
      // Nothing may be left after the x, or part of an answer was taken for a key.
      EXPECT_EQ(t.read(0ms), std::nullopt) << c.terminal;
      // Empties the buffer so that `end` holds only what the destructor writes.
      pty.clear();
    }
    end = pty.output();
    EXPECT_EQ(has(start, kQuery), c.asked) << c.terminal;
    EXPECT_TRUE(has(start, c.on)) << c.terminal;
    EXPECT_FALSE(has(start, c.never_on)) << c.terminal;
    EXPECT_TRUE(has(end, c.off)) << c.terminal;
    EXPECT_FALSE(has(end, c.never_off)) << c.terminal;
    // xterm's Alt sends ESC while the program runs, and is as it was after.
    EXPECT_TRUE(has(start, kMetaSendsEscapeOn)) << c.terminal;
    EXPECT_FALSE(has(start, kMetaSendsEscapeBack)) << c.terminal;
    EXPECT_TRUE(has(end, kMetaSendsEscapeBack)) << c.terminal;
  }
}

TEST(SizeNotice, WrapsAtBlanksAndSaysWhatToDo) {
  struct NoticeCase {
    int cols, rows;
    bool in_tmux;
  };
  // In tmux the notice asks for 26 rows: the 25 needed and one for the status line.
  const NoticeCase cases[] = {{80, 24, true}, {80, 24, false}, {30, 20, true}, {79, 25, false}};
  for (const NoticeCase& c : cases) {
    const std::vector<std::string> lines = size_notice(c.cols, c.rows, c.in_tmux);
    std::string joined;
    for (const std::string& l : lines) {
      EXPECT_LE(l.size(), static_cast<std::size_t>(c.cols)) << l;
      EXPECT_FALSE(l.starts_with(' ') || l.ends_with(' ')) << l;
      // Joining with single blanks undoes the wrapping, so phrases are found wherever the lines
      // broke.
      joined += (joined.empty() ? "" : " ") + l;
    }
    const std::string size = std::to_string(c.cols) + " x " + std::to_string(c.rows);
    EXPECT_TRUE(has(joined, "at least 80 x 25; this one is " + size + ". Please make the window"))
        << joined;
    EXPECT_EQ(has(joined,
                  "make the window 26 rows high, or turn the status line off (tmux set "
                  "status off)."),
              c.in_tmux)
        << joined;
  }
  // Too narrow even for a word: cut, and never more lines than rows.
  const std::vector<std::string> tiny = size_notice(4, 3, true);
  // At four columns KESTREL is cut into KEST and REL; the next word keeps its first four letters,
  // and the third row is the last.
  EXPECT_EQ(tiny, (std::vector<std::string>{"KEST", "REL", "need"}));
}

TEST(Terminal, ASmallTerminalShowsTheNoticeLineByLine) {
  Pty pty("\x1b[?0c");
  winsize ws{};
  // The size is set before the Terminal is made, as the notice is expected without any call to
  // present().
  ws.ws_col = 40, ws.ws_row = 24;
  ASSERT_EQ(::ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
  Terminal t("xterm", pty.slave, pty.slave);
  const std::string out = pty.output();
  // Follows the environment of the test run, which may itself be inside tmux.
  const std::vector<std::string> lines = size_notice(40, 24, std::getenv("TMUX") != nullptr);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(has(out, "\x1b[1;1H" + lines[0] + "\x1b[2;1H" + lines[1]))
      << ::testing::PrintToString(out);
}

TEST(Terminal, DrawsAndReadsInTheCharacterSetGiven) {
  Pty pty("\x1b[?0c");
  Terminal t("xterm", pty.slave, pty.slave, TerminalCharset::for_codeset("ISO-8859-1"));
  CellBuffer cells{};
  cells[0][0] = Cell{0xC9, 0x07};  // ╔
  cells[0][1] = Cell{0x82, 0x07};  // é
  pty.clear();
  t.present(cells, {});
  EXPECT_TRUE(has(pty.output(), "\x1b(0l\x1b(B\xe9")) << ::testing::PrintToString(pty.output());
  pty.type("\xe9\x1b[2~");
  // The Latin-1 byte 0xE9 comes back as 0x82, the code that drew the same letter above; the escape
  // sequence after it is still read as one key.
  EXPECT_EQ(t.read(1000ms), 0x82);
  EXPECT_EQ(t.read(1000ms), keys::kIns);
}

TEST(Terminal, AsksTheLinuxConsoleForNoKeyboardProtocol) {
  Pty pty("");
  std::string start;
  {
    Terminal t("linux", pty.slave, pty.slave);
    start = pty.output();
    pty.clear();
  }
  const std::string end = pty.output();
  for (std::string_view request : {kQuery, kKittyPush, kOtherKeysOn})
    EXPECT_FALSE(has(start, request)) << ::testing::PrintToString(std::string(request));
  for (std::string_view undo : {kKittyPop, kOtherKeysOff})
    EXPECT_FALSE(has(end, undo)) << ::testing::PrintToString(std::string(undo));
  // Also proves that the start was captured, without which the absences above would mean little.
  EXPECT_TRUE(has(start, "\x1b[?1049h"));
}

TEST(Terminal, AContinueRetakesTheTerminalAndRedrawsInFull) {
  Pty pty("\x1b[?0c");
  Terminal t("xterm", pty.slave, pty.slave);
  const termios raw = pty.mode();
  ASSERT_FALSE(raw.c_lflag & ICANON);
  CellBuffer cells{};
  t.present(cells, {});
  pty.clear();
  // Meanwhile the shell put the terminal back in cooked mode with echo.
  termios cooked = raw;
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  ::tcsetattr(pty.slave, TCSANOW, &cooked);
  ::raise(SIGCONT);
  // raise() returns only after the handler has run, so the mode can be checked at once, before any
  // read.
  EXPECT_FALSE(pty.mode().c_lflag & (ICANON | ECHO | ISIG));
  (void)t.read(0ms);
  const std::string out = pty.output();
  EXPECT_TRUE(has(out, "\x1b[?1049h"));
  // The protocol again, without piling up: undone, then asked for.
  EXPECT_TRUE(has(out, std::string(kOtherKeysOff) + "\x1b[?1049h"))
      << ::testing::PrintToString(out);
  EXPECT_TRUE(has(out, kOtherKeysOn));
  // The buffer has not changed since present(), so an ordinary refresh would send no cells; 80 x
  // 25 gives the 2000.
  EXPECT_GE(out.size(), 2000u);  // every cell drawn again
}

}  // namespace
}  // namespace kestrel::platform
