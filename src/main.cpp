// Connects the real terminal, the host's files and clock to the program, and returns its
// exit status. The program is started without arguments in its data directory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "config/config.h"
#include "frame/frame.h"
#include "funds/funds.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "program/program.h"
#include "registry/registry.h"
#include "reports/prt_accounts.h"
#include "reports/prt_reg.h"
#include "reports/sort_em.h"

namespace {

// Where the help file lies beside the installed (or built) program.
std::vector<std::string> help_dirs() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path dir = exe.parent_path();
  return {(dir / ".." / "share" / "kestrel").string(), (dir / "share" / "kestrel").string()};
}

}  // namespace

int main() {
  try {
    // A terminal that cannot show the screen is refused before anything is changed.
    kestrel::platform::Terminal terminal(std::getenv("TERM"));
    kestrel::Station station(kestrel::posix_env(), "", terminal, terminal, kestrel::system_clock(),
                             kestrel::host_files());
    for (const std::string& d : help_dirs())
      station.screen.add_help_dir(d);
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
