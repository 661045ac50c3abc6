// The OFX reading of a kestrel-csv built without the OFX library.
#include "exchange/ofx_statement.h"

namespace kestrel::exchange {

bool read_ofx(std::string_view, OfxStatement*, std::string* why) {
  *why =
      " an OFX statement, which this kestrel-csv cannot read: it was built without libofx "
      "(install libofx-dev and build it again)";
  return false;
}

}  // namespace kestrel::exchange
