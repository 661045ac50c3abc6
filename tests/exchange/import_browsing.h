#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "exchange/import.h"
#include "registry/registry_run.h"

// An import made while a station browses a fund's registry: the browser's next page is
// built once the import is done, then the browser is left.
namespace kestrel::testing {

struct BrowsedImport {
  int status = -1;
  std::string err;
};

// Imports `file` into r's directory during the browser's first wait for a key.
inline BrowsedImport import_while_browsing(RegistryRun& r, const std::string& file) {
  BrowsedImport b;
  std::ostringstream err;
  r.meanwhile([&](TestStation&) {
    exchange::ImportOptions o;
    o.directory = r.dir.path();
    o.file = file;
    o.clock = &r.clock;
    b.status = exchange::run_import(posix_env(), o, err);
  });
  r.keyboard.type(keys::kPgDn);  // any key: the next pass builds the page again
  r.keyboard.wait(1);
  r.keyboard.type(keys::kCtrlEsc);
  r.browse();
  EXPECT_TRUE(r.done);
  b.err = err.str();
  return b;
}

}  // namespace kestrel::testing
