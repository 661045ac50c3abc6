#include <sstream>

#include <gtest/gtest.h>

#include "exchange/cli.h"

namespace kestrel::exchange {
namespace {

TEST(Cli, NoCommandIsAUsageError) {
  std::ostringstream out, err;
  const char* argv[] = {"kestrel-csv"};
  EXPECT_EQ(run_cli(1, argv, posix_env(), out, err), 2);
}

}  // namespace
}  // namespace kestrel::exchange
