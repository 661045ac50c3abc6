// Connects the real terminal, the host's files and clock to the program, and returns its
// exit status. The program is started without arguments in its data directory; --help and
// --version answer and end without touching it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "config/device_setup.h"
#include "frame/frame.h"
#include "funds/funds.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "program/program.h"
#include "registry/registry.h"
#include "reports/registry_report.h"
#include "reports/totals_report.h"
#include "reports/type_report.h"

namespace {

// The folder of the running program; empty when the host does not say.
std::filesystem::path program_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

// Where the help file lies beside the installed (or built) program.
std::vector<std::string> help_dirs() {
  const std::filesystem::path dir = program_dir();
  if (dir.empty()) return {};
  return {(dir / ".." / "share" / "kestrel").string(), (dir / "share" / "kestrel").string()};
}

// The README of the installed program, or the installed place named when it is missing
// (a program run from its build folder).
std::string readme_path() {
  const std::filesystem::path dir = program_dir();
  if (!dir.empty()) {
    const std::filesystem::path readme =
        (dir / ".." / "share" / "doc" / "kestrel" / "README.md").lexically_normal();
    std::error_code ec;
    if (std::filesystem::is_regular_file(readme, ec)) return readme.string();
  }
  return "share/doc/kestrel/README.md of the installation";
}

constexpr std::string_view kHelp =
    R"(Usage: kestrel
       kestrel --help | --version

KESTREL keeps an investor's mutual-fund holdings: the funds with their NAV and
shares, a dated registry of transactions per fund with its breakdown, and three
printed reports. It is a full-screen program for an 80 x 25 terminal, driven by
the keyboard.

It takes no other arguments: it works on the data files of the current
directory (ACCOUNTS.DAT, DEFAULT.DAT, one registry per fund, and their key
files), creating them when they are missing. Start it in the directory that
holds, or is to hold, your data. Several stations may work on one directory at
once.

F1 shows help for the screen you are on, Esc goes back, and Alt-X on the main
menu leaves the program.

Exit status: 0 when left normally; 1 when it could not start (the reason on
standard error); 2 a usage error; 255 after a halt on a file error (the halt
box says why, and the dump file KESTREL.DMP keeps it).

The manual: man kestrel (the keys, the devices and their KESTREL_<DEVICE>
settings, the files). kestrel-csv(1) exports and imports CSV and a journal.
)";

int usage(std::string_view why) {
  std::fprintf(stderr, "kestrel: %.*s\nTry 'kestrel --help' for more information.\n",
               static_cast<int>(why.size()), why.data());
  return 2;
}

// The status when the arguments are answered here, or -1 to start the program.
int command_line(int argc, char** argv) {
  if (argc <= 1) return -1;
  const std::string_view a = argv[1];
  if (argc == 2 && (a == "--help" || a == "-h")) {
    std::fputs(kHelp.data(), stdout);
    std::printf("The README: %s\n", readme_path().c_str());
  } else if (argc == 2 && a == "--version") {
    std::printf("kestrel %s\n", KESTREL_VERSION);
  } else {
    return usage(argc == 2 && !a.empty() && a.front() == '-'
                     ? "no option '" + std::string(a) + "'"
                     : std::string("takes no arguments: start it in the data directory"));
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = command_line(argc, argv); status >= 0) return status;
  try {
    // A terminal that cannot show the screen is refused before anything is changed.
    kestrel::platform::Terminal terminal(std::getenv("TERM"));
    kestrel::Station station(kestrel::posix_env(), "", terminal, terminal, kestrel::system_clock(),
                             kestrel::host_files());
    for (const std::string& d : help_dirs())
      station.screen.help().add_dir(d);
    // The main menu's choices.
    station.main_menu[kestrel::kAccessFund] = kestrel::GET_F_FORM;
    station.main_menu[kestrel::kTotals] = kestrel::PRT_ACCOUNTS;
    station.main_menu[kestrel::kBreakdowns] = kestrel::GET_SORT;
    station.main_menu[kestrel::kRegistry] = kestrel::GET_F_PRT;
    station.main_menu[kestrel::kSetUpFunds] = kestrel::ACCOUNT_T;
    station.main_menu[kestrel::kConfigure] = kestrel::CONFIG_T;
    // What one folder's procedures call in another.
    station.procedures = {kestrel::MAIN_MENU, kestrel::FUND_TAB, kestrel::LTLENAV};
    return kestrel::run_program(station, kestrel::KESTREL);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "kestrel: %s\n", e.what());
    return 1;
  }
}
