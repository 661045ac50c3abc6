#include "exchange/cli.h"

#include <ostream>

namespace kestrel::exchange {

int run_cli(int, const char* const*, Env&, std::ostream&, std::ostream& err) {
  err << "usage: kestrel-csv export|import\n";
  return 2;
}

}  // namespace kestrel::exchange
