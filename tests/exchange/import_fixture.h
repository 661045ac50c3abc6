#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/import.h"
#include "harness/files.h"
#include "harness/screen.h"
#include "harness/test_dir.h"

// A data directory to import into, the CSV files given to the import (in a folder of their
// own, so that the data directory holds only the program's files), and a station on the
// directory to look at the result with.
namespace kestrel::testing {

struct ImportRun {
  int status = 0;
  std::string err;
  std::string out;  // what a done import says
};

struct ImportDir {
  ImportDir() : station(posix_env(), data.path()) {}

  TestDir data;
  TestDir inputs;
  FakeClock clock;  // today is 30 September 1992
  TestStation station;
  // Given to every import: --skip-held and --fund.
  bool skip_held = false;
  std::map<std::string, std::string> security_funds;

  // Writes `text` to the file `name` (CSV or OFX) and imports it.
  ImportRun import(const std::string& text, const std::string& name = "in.csv",
                   Env& env = posix_env()) {
    const std::string path = inputs.file(name);
    std::ofstream(path, std::ios::binary) << text;
    exchange::ImportOptions o;
    o.directory = data.path();
    o.file = path;
    o.clock = &clock;
    o.skip_held = skip_held;
    o.security_funds = security_funds;
    std::ostringstream err, out;
    o.out = &out;
    ImportRun r;
    r.status = exchange::run_import(env, o, err);
    r.err = err.str();
    r.out = out.str();
    return r;
  }

  // Every file of the data directory with its bytes.
  [[nodiscard]] std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data.path())) {
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  // A fund added as the fund form adds one (marker blank, no shares), with its registry.
  void add_fund(const std::string& name, const std::string& abbreviation, double nav) {
    if (!station.accounts.is_open()) TestStation::open_or_create(station.accounts);
    station.accounts.rec = fund(name, abbreviation, nav);
    ASSERT_EQ(station.accounts.add().code(), data::kOk);
  }
  // Opens the registry of the abbreviation on the station, creating it when missing.
  data::Table<data::RegistryRecord>& registry(const std::string& abbreviation) {
    if (station.registry.is_open()) (void)station.registry.close();
    station.registry.set_name(abbreviation);
    TestStation::open_recovering(station.registry);
    return station.registry;
  }
  // The fund of the abbreviation as stored.
  data::AccountRecord stored_fund(const std::string& abbreviation) {
    if (!station.accounts.is_open()) TestStation::open_recovering(station.accounts);
    station.accounts.rec.abbreviation = abbreviation;
    EXPECT_EQ(station.accounts.read_by_key(data::AccountRecord::kAbbrevKey).code(), data::kOk)
        << abbreviation;
    return station.accounts.rec;
  }
  // The transactions of a registry in key order (date, then record number).
  std::vector<data::RegistryRecord> transactions(const std::string& abbreviation) {
    auto& t = registry(abbreviation);
    std::vector<data::RegistryRecord> out;
    (void)t.position(data::Start::key(data::RegistryRecord::kRegistryKey));
    while (t.next().ok())
      out.push_back(t.rec);
    EXPECT_EQ(t.close().code(), data::kOk);
    return out;
  }
};

inline constexpr const char* kTransactionsHeader =
    "abbreviation,name,date,action,amount,nav,shares\r\n";

}  // namespace kestrel::testing
