#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/records.h"
#include "data/table.h"
#include "harness/files.h"
#include "harness/test_dir.h"
#include "platform/clock.h"

// What the export's tests share: a small data directory with the cases the files must
// get right, its files' expected bytes, and kestrel-csv (or another program) run as a
// process of its own.
namespace kestrel::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, sorted.
inline std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct FixedClock : Clock {
  explicit FixedClock(DayNumber d) : day(d) {}
  DayNumber today() override { return day; }
  TimeOfDay time_of_day() override { return 0; }
  std::int64_t ticks() override { return 0; }
  DayNumber day;
};

struct Run {
  int status = -1;
  std::string out, err;
};

// Runs a program (found on PATH when the name has no '/') in the folder `cwd` (this
// process's when empty), with its standard output and error kept in files.
inline Run run_program(const std::vector<std::string>& args, const std::string& cwd = "") {
  TestDir logs;
  const std::string out_path = logs.file("out"), err_path = logs.file("err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  Run r;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

// Whether a program is on PATH.
inline bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

inline data::AccountRecord stored_fund(const std::string& name, const std::string& abbrev,
                                       std::int64_t nav_cents, std::int64_t shares_thousandths,
                                       char marker) {
  data::AccountRecord a;
  a.name = name;
  a.abbreviation = abbrev;
  a.nav = Decimal<7, 2>::from_units(nav_cents);
  a.shares = Decimal<13, 3>::from_units(shares_thousandths);
  a.up_or_down = std::string(1, marker);
  return a;
}

inline data::RegistryRecord stored_transaction(DayNumber date, const std::string& action,
                                               std::int64_t amount_cents, std::int64_t nav_cents,
                                               std::int64_t shares_thousandths) {
  data::RegistryRecord r;
  r.date = date;
  r.action = action;
  r.transaction = Decimal<11, 2>::from_units(amount_cents);
  r.nav = Decimal<7, 2>::from_units(nav_cents);
  r.shares = Decimal<9, 3>::from_units(shares_thousandths);
  return r;
}

// Five funds, added out of name order:
// - "Growth, "Plus" Fund" (a comma and quotes), up: transactions added out of date
//   order, a withdrawal, two on one day, a deposit whose amount is not shares x NAV, and
//   stored shares (150.000) beside a registry that sums to 134.786;
// - "Caf\x82 Z\x81rich" (code page 437 letters), down, 0.500 shares at 0.01: a value on
//   the half cent (0.005 is 0.01), and an empty registry;
// - "Alpha", '=', 2.500 shares at 0.01 (0.025 is 0.03, where rounding to even gives
//   0.02), and no registry file;
// - "Bond Index", no marker, one deposit of 10.250 shares at 21.05 for 215.76;
// - "Zeta Short", negative shares at 0.01 on the half cent (-0.005 is -0.01).
inline void make_fixture(const std::string& dir) {
  TestStation st(posix_env(), dir);
  TestStation::open_or_create(st.accounts);
  const auto add_fund = [&](const data::AccountRecord& f) {
    st.accounts.rec = f;
    ASSERT_EQ(st.accounts.add().code(), data::kOk);
  };
  add_fund(stored_fund("Growth, \"Plus\" Fund", "GROWTH__", 1234, 150000, '\x18'));
  add_fund(stored_fund("Zeta Short", "ZETA____", 1, -500, ' '));
  add_fund(stored_fund("Caf\x82 Z\x81rich", "CAFE____", 1, 500, '\x19'));
  add_fund(stored_fund("Bond Index", "BOND____", 2105, 10250, ' '));
  add_fund(stored_fund("Alpha", "ALPHA___", 1, 2500, '='));
  EXPECT_EQ(st.accounts.close().code(), data::kOk);

  const auto registry = [&](const std::string& abbrev,
                            const std::vector<data::RegistryRecord>& rows) {
    data::Table<data::RegistryRecord> reg(st.service, abbrev);
    TestStation::open_or_create(reg);
    for (const data::RegistryRecord& r : rows) {
      reg.rec = r;
      ASSERT_EQ(reg.add().code(), data::kOk);
    }
    EXPECT_EQ(reg.close().code(), data::kOk);
  };
  registry("GROWTH__",
           {
               stored_transaction(make_date(1995, 3, 1), "Deposit", 100000, 1000, 100000),
               stored_transaction(make_date(1995, 1, 15), "Deposit", 50000, 987, 50659),
               stored_transaction(make_date(1995, 2, 10), "Withdraw", -20000, 1050, -19048),
               stored_transaction(make_date(1995, 2, 10), "Interest", 1234, 1050, 1175),
               stored_transaction(make_date(1995, 4, 1), "Capital Gain", 2500, 1250, 2000),
           });
  registry("CAFE____", {});
  registry("BOND____", {stored_transaction(make_date(1995, 5, 5), "Deposit", 21576, 2105, 10250)});
  registry("ZETA____", {stored_transaction(make_date(1995, 6, 1), "Withdraw", -1, 1, -500)});
}

// The fixture's files, byte for byte.
inline const std::string kFundsCsv =
    "name,abbreviation,nav,marker,shares,value\r\n"
    "Alpha,ALPHA___,0.01,=,2.500,0.03\r\n"
    "Bond Index,BOND____,21.05,,10.250,215.76\r\n"
    "Caf\xC3\xA9 Z\xC3\xBCrich,CAFE____,0.01,down,0.500,0.01\r\n"
    "\"Growth, \"\"Plus\"\" Fund\",GROWTH__,12.34,up,150.000,1851.00\r\n"
    "Zeta Short,ZETA____,0.01,,-0.500,-0.01\r\n";

inline const std::string kTransactionsCsv =
    "abbreviation,name,date,action,amount,nav,shares\r\n"
    "BOND____,Bond Index,1995-05-05,Deposit,215.76,21.05,10.250\r\n"
    "GROWTH__,\"Growth, \"\"Plus\"\" Fund\",1995-01-15,Deposit,500.00,9.87,50.659\r\n"
    "GROWTH__,\"Growth, \"\"Plus\"\" Fund\",1995-02-10,Withdraw,-200.00,10.50,-19.048\r\n"
    "GROWTH__,\"Growth, \"\"Plus\"\" Fund\",1995-02-10,Interest,12.34,10.50,1.175\r\n"
    "GROWTH__,\"Growth, \"\"Plus\"\" Fund\",1995-03-01,Deposit,1000.00,10.00,100.000\r\n"
    "GROWTH__,\"Growth, \"\"Plus\"\" Fund\",1995-04-01,Capital Gain,25.00,12.50,2.000\r\n"
    "ZETA____,Zeta Short,1995-06-01,Withdraw,-0.01,0.01,-0.500\r\n";

}  // namespace kestrel::testing
