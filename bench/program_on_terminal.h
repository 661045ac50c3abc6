// The real program as a process of its own on a pseudo-terminal of 80 x 25, driven as a
// user at a terminal would: keys typed, the screen's bytes read as they come. A terminal
// that `answers` replies to the device-attributes query (CSI c) as xterm does; it knows no
// kitty keyboard protocol, so the query for that (CSI ? u) goes unanswered.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kestrel::bench {

class ProgramOnTerminal {
 public:
  // Starts `program` in `dir` with TERM=xterm.
  ProgramOnTerminal(const char* program, const std::string& dir, bool answers) : answers_(answers) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(127);
      ::setenv("TERM", "xterm", 1);
      ::execl(program, program, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ProgramOnTerminal(const ProgramOnTerminal&) = delete;
  ProgramOnTerminal& operator=(const ProgramOnTerminal&) = delete;

  // Ends the program with `quit` (the keys that leave it from where it is), reads what it
  // still writes until it has gone, and waits for it.
  void end(std::string_view quit) {
    if (master_ < 0) return;
    type(quit);
    char buf[4096];
    while (::read(master_, buf, sizeof buf) > 0) {
    }
    ::waitpid(pid_, nullptr, 0);
    ::close(master_);
    master_ = -1;
  }
  ~ProgramOnTerminal() {
    if (master_ < 0) return;
    ::kill(pid_, SIGKILL);
    end("");
  }

  void type(std::string_view keys) {
    if (!keys.empty() &&
        ::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      std::abort();
    }
  }

  // Reads the screen's bytes until `text` is among those written since the last mark;
  // false if the program stops writing for 30 seconds or ends first.
  bool wait_for(std::string_view text) {
    char buf[65536];
    while (seen_.find(text, marked_) == std::string::npos) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<std::size_t>(n));
      if (answers_ && !answered_ && seen_.find("\x1b[c") != std::string::npos) {
        static constexpr char kXtermAttributes[] = "\x1b[?64;1;2;6;9;15;18;21;22c";
        type({kXtermAttributes, sizeof kXtermAttributes - 1});
        answered_ = true;
      }
    }
    return true;
  }

  // What was written so far is not looked at again by wait_for.
  void mark() { marked_ = seen_.size(); }

 private:
  bool answers_;
  bool answered_ = false;
  int master_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
  std::size_t marked_ = 0;
};

}  // namespace kestrel::bench
