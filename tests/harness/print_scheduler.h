#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/test_dir.h"

extern char** environ;

namespace kestrel::testing {

// A private print scheduler (cupsd) in a temporary directory, listening on a socket there,
// with a raw queue "kestrel" whose device is a file in that directory and, where the host
// has the PDF printer driver (printer-driver-cups-pdf) and pdftotext, a PDF queue
// "kestrelpdf": the driver's description, the host's filters, and a device that turns the
// printed PostScript into a PDF file there with Ghostscript, as the driver's own device
// does. Its clients find it through CUPS_SERVER, set while it runs.
class PrintScheduler {
 public:
  // Starts the scheduler and adds the queue. Afterwards `skip_reason()` says why the host
  // cannot run one (the programs are missing), and `failure()` why it did not start.
  PrintScheduler() { start(); }
  ~PrintScheduler() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    if (!server_set_) return;
    if (old_server_) {
      ::setenv("CUPS_SERVER", old_server_->c_str(), 1);
    } else {
      ::unsetenv("CUPS_SERVER");
    }
  }
  PrintScheduler(const PrintScheduler&) = delete;
  PrintScheduler& operator=(const PrintScheduler&) = delete;

  [[nodiscard]] const std::string& skip_reason() const { return skip_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] const std::string& lp() const { return lp_; }
  [[nodiscard]] static const char* queue() { return "kestrel"; }
  [[nodiscard]] static const char* pdf_queue() { return "kestrelpdf"; }
  // Why the PDF queue is missing; empty when it is there.
  [[nodiscard]] const std::string& pdf_skip_reason() const { return pdf_skip_; }
  // Runs an administrative program of the scheduler (cupsdisable, cupsenable, lpstat) with
  // the arguments given; its exit status, or -1.
  [[nodiscard]] static int admin(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), find_program(program));
    return args.front().empty() ? -1 : run(std::move(args));
  }
  // The text of the next PDF printed on the PDF queue, page by page as pdftotext gives it
  // (pages ended by form feeds); nothing when none arrived.
  [[nodiscard]] std::optional<std::string> pdf_text() const {
    const std::optional<std::string> pdf = wait_for(pdf_output_);
    if (!pdf) return std::nullopt;
    const std::string text = dir_.file("pdf.txt");
    std::ofstream(dir_.file("got.pdf"), std::ios::binary) << *pdf;
    if (run({find_program("pdftotext"), "-layout", dir_.file("got.pdf"), text}) != 0) {
      return std::nullopt;
    }
    return read(text);
  }
  [[nodiscard]] std::string error_log() const { return read(dir_.file("log/error_log")); }

  // The next job as the queue's device received it, once it has been printed; the file is
  // taken away so that the next job can be told apart.
  [[nodiscard]] std::optional<std::string> printed() const { return wait_for(output_); }
  // Whether any job arrived within a short while.
  [[nodiscard]] bool nothing_printed() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return !std::filesystem::exists(output_);
  }

  // The directory names of PATH, each with its sibling "sbin" (administrative programs
  // such as the scheduler live there and are often outside a user's PATH).
  static std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty()) continue;
      for (const std::filesystem::path& d :
           {std::filesystem::path(dir), std::filesystem::path(dir).parent_path() / "sbin"}) {
        const std::filesystem::path p = d / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
      }
    }
    return {};
  }

  // Starts a program by argument vector with its standard output and error to `output`;
  // its process number, or -1.
  static pid_t spawn(std::vector<std::string> args, const std::string& output) {
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  // Runs a program by argument vector, its output discarded; its exit status or -1.
  static int run(std::vector<std::string> args) {
    const pid_t pid = spawn(std::move(args), "/dev/null");
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // The file, once it is there (the device renames it into place whole); taken away so
  // that the next job can be told apart.
  static std::optional<std::string> wait_for(const std::string& path) {
    for (int i = 0; i < 600; ++i) {
      if (std::filesystem::exists(path)) {
        std::string job = read(path);
        std::filesystem::remove(path);
        return job;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write(const std::string& path, const std::string& text, bool executable) {
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, executable ? std::filesystem::perms::owner_all
                                                  : std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);
  }

  void start() {
    namespace fs = std::filesystem;
    const std::string cupsd = find_program("cupsd");
    const std::string lpadmin = find_program("lpadmin");
    lp_ = find_program("lp");
    if (cupsd.empty() || lpadmin.empty() || lp_.empty()) {
      skip_ =
          "a print scheduler needs cupsd, lpadmin and lp "
          "(Debian packages cups-daemon and cups-client)";
      return;
    }
    // The scheduler runs its device programs through its helper cups-exec, found in its
    // program directory beside the scheduler's installation.
    const fs::path prefix = fs::path(cupsd).parent_path().parent_path();
    fs::path exec;
    for (const fs::path& p : {prefix / "lib/cups", prefix / "libexec/cups"}) {
      if (fs::exists(p / "daemon/cups-exec")) exec = p / "daemon/cups-exec";
    }
    if (exec.empty()) {
      skip_ = "cups-exec of " + cupsd + " not found";
      return;
    }
    for (const char* d :
         {"etc", "spool", "tmp", "cache", "state", "log", "bin/backend", "bin/daemon"}) {
      fs::create_directories(dir_.file(d));
    }
    socket_ = dir_.file("cups.sock");
    output_ = dir_.file("printed");
    pdf_output_ = dir_.file("printed.pdf");
    // The filters run as the scheduler's own user when it is started by root: they must
    // reach its programs and its temporary directory.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(dir_.file("tmp"), fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink(exec, dir_.file("bin/daemon/cups-exec"));
    // The host's filters, which render a job for a queue with a printer description.
    if (fs::exists(prefix / "lib/cups/filter")) {
      fs::create_symlink(prefix / "lib/cups/filter", dir_.file("bin/filter"));
    }
    // The queue's device program: copies the job to the file its device URI names, whole
    // or not at all.
    write(dir_.file("bin/backend/kestreltest"),
          "#!/bin/sh\n"
          "[ $# -eq 0 ] && { echo 'direct kestreltest \"Unknown\" \"file\"'; exit 0; }\n"
          "out=${DEVICE_URI#*:}\n"
          "if [ -n \"$6\" ]; then cat -- \"$6\"; else cat; fi > \"$out.part\" && "
          "mv -- \"$out.part\" \"$out\"\n",
          true);
    write(dir_.file("etc/cupsd.conf"),
          "LogLevel warn\nListen " + socket_ +
              "\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
              "</Policy>\n",
          false);
    std::string files;
    for (const auto& [key, sub] :
         std::vector<std::pair<std::string, std::string>>{{"ServerRoot", "etc"},
                                                          {"ServerBin", "bin"},
                                                          {"RequestRoot", "spool"},
                                                          {"TempDir", "tmp"},
                                                          {"CacheDir", "cache"},
                                                          {"StateDir", "state"},
                                                          {"AccessLog", "log/access_log"},
                                                          {"ErrorLog", "log/error_log"},
                                                          {"PageLog", "log/page_log"}}) {
      files += key + " " + dir_.file(sub) + "\n";
    }
    write(dir_.file("etc/cups-files.conf"), files, false);

    pid_ = spawn(
        {cupsd, "-f", "-c", dir_.file("etc/cupsd.conf"), "-s", dir_.file("etc/cups-files.conf")},
        dir_.file("log/stdout"));
    if (pid_ < 0) {
      failure_ = "cannot start " + cupsd;
      return;
    }
    if (const char* old = std::getenv("CUPS_SERVER")) old_server_ = old;
    ::setenv("CUPS_SERVER", socket_.c_str(), 1);
    server_set_ = true;
    if (!wait_for_socket()) {
      failure_ = "the scheduler did not start:\n" + read(dir_.file("log/stdout")) + error_log();
      return;
    }
    if (run({lpadmin, "-p", queue(), "-v", "kestreltest:" + output_, "-E"}) != 0) {
      failure_ = "lpadmin failed:\n" + error_log();
      return;
    }
    add_pdf_queue(prefix, lpadmin);
  }

  void add_pdf_queue(const std::filesystem::path& prefix, const std::string& lpadmin) {
    namespace fs = std::filesystem;
    const fs::path ppd = prefix / "share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
    const fs::path filters = prefix / "lib/cups/filter";
    if (!fs::exists(ppd) || !fs::exists(filters / "texttopdf")) {
      pdf_skip_ = "a PDF queue needs printer-driver-cups-pdf (and its filters, cups-filters)";
      return;
    }
    if (find_program("gs").empty() || find_program("pdftotext").empty()) {
      pdf_skip_ = "a PDF queue needs gs (ghostscript) and pdftotext (poppler-utils)";
      return;
    }
    write(dir_.file("bin/backend/kestrelpdf"),
          "#!/bin/sh\n"
          "[ $# -eq 0 ] && { echo 'direct kestrelpdf \"Unknown\" \"pdf\"'; exit 0; }\n"
          "out=${DEVICE_URI#*:}\n"
          "if [ -n \"$6\" ]; then cat -- \"$6\"; else cat; fi > \"$out.ps\" && [ -s \"$out.ps\" ] "
          "&&\n"
          "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile=\"$out.part\" "
          "\"$out.ps\" && mv -- \"$out.part\" \"$out\"\n",
          true);
    // The PostScript is made by the Poppler renderer, which keeps the text as text, so
    // that pdftotext reads it back.
    if (run({lpadmin, "-p", pdf_queue(), "-v", "kestrelpdf:" + pdf_output_, "-P", ppd.string(),
             "-o", "pdftops-renderer-default=pdftocairo", "-E"}) != 0) {
      failure_ = "lpadmin of the PDF queue failed:\n" + error_log();
    }
  }

  bool wait_for_socket() const {
    for (int i = 0; i < 200; ++i) {
      const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      socket_.copy(addr.sun_path, sizeof addr.sun_path - 1);
      const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(s);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  TestDir dir_;
  std::string socket_;
  std::string output_;
  std::string pdf_output_;
  std::string pdf_skip_;
  std::string lp_;
  std::string skip_;
  std::string failure_;
  pid_t pid_ = -1;
  bool server_set_ = false;
  std::optional<std::string> old_server_;
};

}  // namespace kestrel::testing
