#pragma once

#include <iosfwd>

#include "platform/env.h"

namespace kestrel::exchange {

// The whole of kestrel-csv: reads the arguments and runs export or import. Returns the
// exit status (0 done, 1 bad input or a failed file, 2 a usage error).
int run_cli(int argc, const char* const* argv, Env& env, std::ostream& out, std::ostream& err);

}  // namespace kestrel::exchange
