// kestrel-csv: moves funds and transactions between a KESTREL data directory and CSV files
// or a plain-text accounting journal.
#include <iostream>

#include "exchange/cli.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  kestrel::Env& env = kestrel::posix_env();
  return kestrel::exchange::run_cli(argc, argv, env, std::cout, std::cerr);
}
