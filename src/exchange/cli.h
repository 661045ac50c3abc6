#pragma once

#include <iosfwd>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"

namespace kestrel::exchange {

// The whole of kestrel-csv: reads the arguments and runs export, import or returns. Returns the
// exit status (0 done, 1 bad input or a failed file, 2 a usage error). `clock` gives
// today's date (the journal's prices); the first form takes the host's.
int run_cli(int argc, const char* const* argv, Env& env, Clock& clock, std::ostream& out,
            std::ostream& err);
int run_cli(int argc, const char* const* argv, Env& env, std::ostream& out, std::ostream& err);

// The text of --help.
[[nodiscard]] std::string_view help_text();

}  // namespace kestrel::exchange
