#pragma once

#include <iosfwd>
#include <string>

#include "platform/env.h"

// kestrel-csv import: rows of a CSV file added to the funds and registries of a data
// directory, through the same holds and update sequence as the program's forms.
namespace kestrel::exchange {

struct ImportOptions {
  std::string directory = ".";  // the data directory
  std::string file;             // the CSV file to read
  bool progress = false;        // draw a progress bar on `err` (it is a terminal)
};

// Checks the whole file first and writes nothing when any row is bad: each bad row is
// reported on `err` as FILE:LINE: column: reason. Returns the exit status: 0 done, 1 bad
// input or a file that could not be written.
int run_import(Env& env, const ImportOptions& options, std::ostream& err);

}  // namespace kestrel::exchange
