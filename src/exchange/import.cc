#include "exchange/import.h"

#include <ostream>

namespace kestrel::exchange {

int run_import(Env&, const ImportOptions&, std::ostream& err) {
  err << "kestrel-csv: import is being built\n";
  return 1;
}

}  // namespace kestrel::exchange
