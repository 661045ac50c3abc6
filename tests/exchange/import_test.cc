#include <sstream>

#include <gtest/gtest.h>

#include "exchange/import.h"

namespace kestrel::exchange {
namespace {

TEST(Import, AMissingFileIsBadInput) {
  std::ostringstream err;
  ImportOptions o;
  o.file = "no-such-file.csv";
  EXPECT_EQ(run_import(posix_env(), o, err), 1);
}

}  // namespace
}  // namespace kestrel::exchange
