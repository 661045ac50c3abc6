#pragma once

#include <string>

#include "core/decimal.h"
#include "data/records.h"
#include "data/service.h"
#include "data/table.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "screen/screen_service.h"

// One station: its files with their record buffers, the program's global variables, its
// screen service and its clock. Procedures take it by reference; two stations in one
// process behave like two computers sharing the data directory.
namespace kestrel {

struct Station {
  Station(data::Env& env, std::string directory, Display& display, Keyboard& keyboard, Clock& time)
      : files(env, std::move(directory)),
        accounts(files, "ACCOUNTS.DAT"),
        registry(files, "REGISTRY.DAT"),
        defaults(files, "DEFAULT.DAT"),
        screen(display, keyboard, time),
        clock(time) {}

  data::Service files;
  data::Table<data::AccountRecord> accounts;
  data::Table<data::RegistryRecord> registry;  // named by the chosen fund when opened
  data::Table<data::DefaultRecord> defaults;
  screen::ScreenService screen;
  Clock& clock;

  // The global variables; all keep their values between uses.
  int form_action = 0;
  std::string form_message;
  std::string device_name;
  std::string exit_answer = " ";
  std::string selected_fund;
  Decimal<7, 2> previous_nav;
  Decimal<7, 2> new_nav;
  int report_page = 0;
  int report_line = 0;
  std::string report_action;
  DayNumber report_start = 0;
  DayNumber report_end = 0;
};

// A procedure of the program.
using Procedure = void (*)(Station&);

// The restart operation: abandons every active procedure and screen (the stack unwinds
// and each screen closes) and starts `target` as the only active procedure.
struct Restart {
  Procedure target;
};
[[noreturn]] inline void restart(Procedure target) {
  throw Restart{target};
}

}  // namespace kestrel
