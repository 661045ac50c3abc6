#pragma once

#include <array>
#include <string>

#include "core/decimal.h"
#include "core/request.h"
#include "data/records.h"
#include "data/service.h"
#include "data/table.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/files.h"
#include "screen/screen_service.h"

// What every procedure shares: the station, procedures, the restart operation and the
// main menu's table of choices.
namespace kestrel {

struct Station;

// A procedure of the program.
using Procedure = void (*)(Station&);

// The main menu's six choices, in the order of its menu, as indexes of its table.
enum MainMenuChoice : std::size_t {
  kAccessFund,
  kTotals,
  kBreakdowns,
  kSetUpFunds,
  kConfigure,
  kRegistry,
};
// The procedure of each choice; nullptr for a choice not built yet (the menu beeps). The
// program's entry point fills it, as it alone knows every procedure.
using MainMenuTable = std::array<Procedure, 6>;

// The procedures that one folder's procedures call in another folder. The program's entry
// point fills them in, so that the folders never include each other.
struct SharedProcedures {
  Procedure main_menu = nullptr;    // MAIN_MENU: a finished task restarts it
  Procedure fund_picker = nullptr;  // FUND_TAB: picks a fund (Request::kSelect)
  Procedure nav_prompt = nullptr;   // LTLENAV: the one-line NAV entry of the fund
};

// One station: its files with their record buffers, the program's global variables, its
// screen service, its clock and the main menu's table. Procedures take it by reference;
// two stations in one process behave like two computers sharing the data directory.
struct Station {
  // The screen reads the help file from `help_files`: the host's files unless told otherwise.
  Station(Env& env, std::string directory, Display& display, Keyboard& keyboard, Clock& time,
          FileSource& help_files = host_files())
      : files(env, std::move(directory)),
        accounts(files, "ACCOUNTS.DAT"),
        registry(files, "REGISTRY.DAT"),
        defaults(files, "DEFAULT.DAT"),
        screen(display, keyboard, time, help_files),
        clock(time) {
    // Every wait of the files on another station keeps Ctrl-Break working.
    files.set_wait_hook([this] { screen.check_break(); });
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  data::Service files;
  data::Table<data::AccountRecord> accounts;
  data::Table<data::RegistryRecord> registry;  // named by the chosen fund when opened
  data::Table<data::DefaultRecord> defaults;
  screen::ScreenService screen;
  Clock& clock;
  MainMenuTable main_menu{};
  SharedProcedures procedures;

  // The global variables; all keep their values between uses.
  Request form_action = Request::kDone;
  std::string form_message;
  std::string device_name;
  std::string exit_answer = " ";
  std::string selected_fund;
  // The help topic of the window that opened the fund picker, which the picker, having
  // none of its own, shows on F1; empty: F1 beeps there.
  std::string picker_help;
  Decimal<7, 2> previous_nav;
  Decimal<7, 2> new_nav;
  int report_page = 0;
  int report_line = 0;
  std::string report_action;
  DayNumber report_start = 0;
  DayNumber report_end = 0;
};

// The restart operation: abandons every active procedure and screen (the stack unwinds
// and each screen closes) and starts `target` as the only active procedure.
struct Restart {
  Procedure target;
};
[[noreturn]] inline void restart(Procedure target) {
  throw Restart{target};
}

}  // namespace kestrel
