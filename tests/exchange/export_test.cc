// kestrel-csv export: the bytes of funds.csv and transactions.csv, standard output, other
// stations on the directory, and failures that must leave the output folder as it was.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "data/file_internals.h"
#include "exchange/cli.h"
#include "exchange/export_fixture.h"
#include "harness/planted.h"

namespace kestrel::exchange {
namespace {

using testing::files_in;
using testing::kFundsCsv;
using testing::kTransactionsCsv;
using testing::read_file;
using testing::run_program;
using testing::TestDir;
using testing::TestStation;
using testing::write_file;

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::make_fixture(data.path()); }

  testing::Run run(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), KESTREL_CSV);
    return run_program(args, cwd);
  }

  TestDir data, out;
};

TEST_F(ExportTest, WritesBothFilesByteForByte) {
  const testing::Run r = run({"export", data.path(), "-o", out.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read_file(out.file("funds.csv")), kFundsCsv);
  EXPECT_EQ(read_file(out.file("transactions.csv")), kTransactionsCsv);
  // No temporary file stays behind, and the fund without a registry file still has none.
  EXPECT_EQ(files_in(out.path()), (std::vector<std::string>{"funds.csv", "transactions.csv"}));
  EXPECT_FALSE(std::filesystem::exists(data.file("ALPHA___.DAT")));
}

TEST_F(ExportTest, TheCurrentDirectoryIsTheDefaultForBoth) {
  const testing::Run r = run({"export"}, data.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(data.file("funds.csv")), kFundsCsv);
  EXPECT_EQ(read_file(data.file("transactions.csv")), kTransactionsCsv);
}

TEST_F(ExportTest, OneTableToStandardOutputOrAlone) {
  const std::pair<const char*, const std::string*> tables[] = {{"funds", &kFundsCsv},
                                                               {"transactions", &kTransactionsCsv}};
  for (const auto& [table, bytes] : tables) {
    const testing::Run r = run({"export", data.path(), "-o", "-", "--table", table}, out.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, *bytes) << table;
  }
  EXPECT_EQ(files_in(out.path()), std::vector<std::string>{});
  const testing::Run r = run({"export", data.path(), "--table=transactions", "-o", out.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(out.path()), std::vector<std::string>{"transactions.csv"});
}

TEST_F(ExportTest, ReadsWhileAnotherStationHasTheFilesOpenAndARecordHeld) {
  TestStation other(posix_env(), data.path());
  ASSERT_EQ(other.accounts.open(data::Sharing::kShared).code(), data::kOk);
  ASSERT_EQ(other.registry.open(data::Sharing::kShared).code(), data::kOk);  // GROWTH__
  (void)other.registry.hold(0);
  ASSERT_EQ(other.registry.read(1).code(), data::kOk);
  const testing::Run r = run({"export", data.path(), "-o", out.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out.file("funds.csv")), kFundsCsv);
  EXPECT_EQ(read_file(out.file("transactions.csv")), kTransactionsCsv);
}

TEST_F(ExportTest, KeysThatMustBeRebuiltAreRebuiltWhenNoStationHasTheFile) {
  std::filesystem::remove(data.file("GROWTH__.IX1"));
  const testing::Run r = run({"export", data.path(), "-o", out.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out.file("transactions.csv")), kTransactionsCsv);
}

void overwrite(const std::string& path, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each failure: status 1, the reason on standard error naming the file, and the output
// folder as it was (the old funds.csv kept, no temporary file).
TEST(ExportFailure, AFileThatCannotBeReadWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(TestDir& data, std::unique_ptr<TestStation>& other)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a registry of foreign bytes",
       [](TestDir& d, auto&) { overwrite(d.file("GROWTH__.DAT"), 0, std::string(1024, 'x')); },
       "GROWTH__.DAT: INVALID DATA FILE"},
      {"a damaged transaction, found while reading",
       // The last registry's only record; its first copy begins right after the header.
       [](TestDir& d, auto&) { overwrite(d.file("ZETA____.DAT"), 1024 + 12, "\x77\x77"); },
       "ZETA____.DAT: INVALID DATA FILE"},
      {"keys to rebuild while another station has the registry open",
       [](TestDir& d, std::unique_ptr<TestStation>& other) {
         other = std::make_unique<TestStation>(posix_env(), d.path());
         other->registry.set_name("BOND____");
         ASSERT_EQ(other->registry.open(data::Sharing::kShared).code(), data::kOk);
         std::filesystem::remove(d.file("BOND____.IX1"));
       },
       "BOND____.DAT: its key files must be rebuilt"},
      {"no ACCOUNTS.DAT",
       [](TestDir& d, auto&) { std::filesystem::remove(d.file("ACCOUNTS.DAT")); },
       "ACCOUNTS.DAT: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir data, out;
    testing::make_fixture(data.path());
    write_file(out.file("funds.csv"), "old");
    std::unique_ptr<TestStation> other;
    c.make(data, other);
    const testing::Run r = run_program({KESTREL_CSV, "export", data.path(), "-o", out.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(files_in(out.path()), std::vector<std::string>{"funds.csv"});
    EXPECT_EQ(read_file(out.file("funds.csv")), "old");
  }
}

// An Env whose syncs of files in one folder fail, as on a full or failing disk.
class FailingSyncEnv : public EnvWrapper {
 public:
  explicit FailingSyncEnv(std::string folder) : EnvWrapper(posix_env()), folder_(folder + "/") {}
  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    const int fd = EnvWrapper::open(path, create_exclusive, read_only);
    if (fd >= 0 && path.rfind(folder_, 0) == 0) failing_.insert(fd);
    return fd;
  }
  void close(int fd) override {
    failing_.erase(fd);
    EnvWrapper::close(fd);
  }
  OsError sync(int fd) override {
    return failing_.count(fd) != 0 ? OsError{EIO} : target().sync(fd);
  }

 private:
  std::string folder_;
  std::set<int> failing_;
};

TEST(ExportFailure, AnOutputThatCannotBeSyncedLeavesTheOldFiles) {
  TestDir data, out;
  testing::make_fixture(data.path());
  write_file(out.file("funds.csv"), "old");
  FailingSyncEnv env(out.path());
  testing::FixedClock clock(make_date(2001, 2, 3));
  const std::string dir = data.path(), folder = out.path();
  const char* argv[] = {"kestrel-csv", "export", dir.c_str(), "-o", folder.c_str()};
  std::ostringstream o, e;
  EXPECT_EQ(run_cli(5, argv, env, clock, o, e), 1);
  EXPECT_NE(e.str().find("funds.csv: cannot be written: Input/output error"), std::string::npos)
      << e.str();
  EXPECT_EQ(files_in(out.path()), std::vector<std::string>{"funds.csv"});
  EXPECT_EQ(read_file(out.file("funds.csv")), "old");
}

// An Env that lets another station add a transaction to GROWTH__ once, while the export
// is between two reads of that registry.
class ChangeDuringReadEnv : public EnvWrapper {
 public:
  ChangeDuringReadEnv(const std::string& dir) : EnvWrapper(posix_env()), dir_(dir) {}
  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    const int fd = EnvWrapper::open(path, create_exclusive, read_only);
    if (path == dir_ + "/GROWTH__.DAT") registry_fd_ = fd;
    return fd;
  }
  OsError pread(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t* got) override {
    if (fd == registry_fd_ && offset >= 1024) read_slots_ = true;
    return EnvWrapper::pread(fd, buf, n, offset, got);
  }
  void unlock(int fd, std::uint64_t offset, std::uint64_t len) override {
    EnvWrapper::unlock(fd, offset, len);
    // Right after the I/O lock of a read is given back, while nothing else is held.
    if (fd != registry_fd_ || offset != data::internal::kIoByte || !read_slots_ || changed) return;
    changed = true;
    TestStation other(posix_env(), dir_);
    EXPECT_EQ(other.registry.open(data::Sharing::kShared).code(), data::kOk);
    other.registry.rec =
        testing::stored_transaction(make_date(1990, 1, 2), "Deposit", 1000, 1000, 1000);
    EXPECT_EQ(other.registry.add().code(), data::kOk);
  }
  bool changed = false;

 private:
  std::string dir_;
  int registry_fd_ = -1;
  bool read_slots_ = false;
};

TEST(ExportConsistency, ARegistryChangedDuringItsPassIsReadAgain) {
  TestDir data;
  testing::make_fixture(data.path());
  ChangeDuringReadEnv env(data.path());
  testing::FixedClock clock(make_date(2001, 2, 3));
  const std::string dir = data.path();
  const char* argv[] = {"kestrel-csv", "export", dir.c_str(), "-o", "-", "--table", "transactions"};
  std::ostringstream o, e;
  ASSERT_EQ(run_cli(7, argv, env, clock, o, e), 0) << e.str();
  ASSERT_TRUE(env.changed);
  // The pass that saw the change was dropped: the new transaction once, in its place.
  std::string expected = kTransactionsCsv;
  const std::string added =
      "GROWTH__,\"Growth, \"\"Plus\"\" Fund\",1990-01-02,Deposit,10.00,10.00,1.000\r\n";
  expected.insert(expected.find("GROWTH__"), added);
  EXPECT_EQ(o.str(), expected);
}

// Every file that kestrel-csv opens in the data directory, planted as a link or a FIFO by
// someone sharing it, for each command (an export, an import of funds.csv setting an
// existing fund's NAV, an import of transactions with and without a station that has the
// registry open): nothing outside the directory nor another data file is touched, nothing
// waits on the FIFO, and a command that needs the file refuses it with its reason.
TEST(PlantedFiles, KestrelCsvNeverFollowsNorUsesThem) {
  enum class Command { kExport, kImportFunds, kImportTransactions, kImportBesideAStation };
  const char* names[] = {"ACCOUNTS.DAT", "ACCOUNTS.IX1", "ACCOUNTS.IX2", "ACCOUNTS.IXJ",
                         "ACCOUNTS.IXN", "ACCOUNTS.IXT", "GROWTH__.DAT", "GROWTH__.IX1",
                         "GROWTH__.IXJ", "GROWTH__.IXN", "GROWTH__.IXT", "GROWTH__.IXS"};
  TestDir fixture;  // made once, copied for each case
  testing::make_fixture(fixture.path());
  for (const Command command : {Command::kExport, Command::kImportFunds,
                                Command::kImportTransactions, Command::kImportBesideAStation}) {
    for (const std::string name : names) {
      for (const testing::Plant plant : testing::kEveryPlant) {
        const std::string context = name + " as " + testing::plant_name(plant) + ", command " +
                                    std::to_string(static_cast<int>(command));
        TestDir data, out, outside, inputs;
        for (const auto& f : std::filesystem::directory_iterator(fixture.path()))
          std::filesystem::copy(f.path(), data.file(f.path().filename().string()));
        const std::string victim = outside.file("victim");
        write_file(victim, "the user's own file");
        const std::string other = data.file("BOND____.DAT");
        const std::string other_bytes = read_file(other);
        std::optional<TestStation> station;
        if (command == Command::kImportBesideAStation) {
          station.emplace(posix_env(), data.path());
          TestStation::open_recovering(station->registry);
        }
        const std::string planted = data.file(name);
        std::map<std::string, std::string> before;  // the directory but for the plant
        for (const std::string& f : files_in(data.path()))
          if (f != name) before[f] = read_file(data.file(f));
        ASSERT_TRUE(testing::plant(plant, planted, victim, other, outside.file("gone"))) << context;
        testing::Run r;
        if (command == Command::kExport) {
          r = run_program({KESTREL_CSV, "export", data.path(), "-o", out.path()});
        } else {
          const std::string csv = inputs.file("in.csv");
          write_file(csv, command == Command::kImportFunds
                              ? "name,abbreviation,nav\r\nBond Index,BOND____,22\r\n"
                              : "abbreviation,name,date,action,amount,nav,shares\r\n"
                                "GROWTH__,Growth,1995-04-01,Deposit,100,10,10\r\n"
                                "NEWF,New Fund,1995-04-01,Deposit,100,10,10\r\n");
          r = run_program({KESTREL_CSV, "import", data.path(), csv});
        }
        EXPECT_EQ(read_file(victim), "the user's own file") << context;
        EXPECT_FALSE(std::filesystem::exists(outside.file("gone"))) << context;
        EXPECT_EQ(read_file(other), other_bytes) << context;
        // The files the command works on: a data or key file is read by all; a journal
        // is needed by the shared writes of an import (the fund's rewrite, a registry
        // another station has open), not by the bulk adds to a registry no station has
        // open; a funds.csv import leaves the registries be.
        const bool registry = name.starts_with("GROWTH__");
        const bool used = !(registry && command == Command::kImportFunds);
        const bool journal_used =
            command != Command::kExport && !(registry && command == Command::kImportTransactions);
        const bool needed =
            used && (name.ends_with(".DAT") || name.ends_with(".IX1") || name.ends_with(".IX2") ||
                     (name.ends_with(".IXJ") && journal_used));
        // A key file may be rebuilt under its name: the plant is then replaced by a real
        // key file, never written through.
        const bool replaced =
            std::filesystem::is_regular_file(std::filesystem::symlink_status(planted));
        if (needed && !replaced) {
          EXPECT_EQ(r.status, 1) << context << r.err;
          EXPECT_NE(r.err.find("ACCESS DENIED"), std::string::npos) << context << r.err;
        } else if (!needed) {
          EXPECT_EQ(r.status, 0) << context << r.err;
        }
        // A command that failed has written nothing: no registry made, no row added.
        if (r.status != 0) {
          std::map<std::string, std::string> after;
          for (const std::string& f : files_in(data.path()))
            if (f != name) after[f] = read_file(data.file(f));
          EXPECT_TRUE(after == before) << context << r.err;
        }
      }
    }
  }
}

// Out of file descriptors (a limit of 24), an import of 40 new funds: the registries are
// opened and made before anything is written, so the import stops with TOO MANY OPEN
// FILES (error 4) and the directory is as it was (no fund, no registry file); with
// descriptors enough, the same import writes every fund.
TEST(Import, OutOfDescriptorsItWritesNothingAndNamesTheLimit) {
  TestDir data, inputs;
  testing::make_fixture(data.path());
  std::string csv = "abbreviation,name,date,action,amount,nav,shares\r\n";
  for (int i = 0; i < 40; ++i)
    csv += "NEW" + std::to_string(10 + i) + ",New fund " + std::to_string(i) +
           ",1995-04-01,Deposit,100,10,10\r\n";
  write_file(inputs.file("many.csv"), csv);
  std::map<std::string, std::string> before;
  for (const std::string& name : files_in(data.path()))
    before[name] = read_file(data.file(name));
  // 24 descriptors: ACCOUNTS and the program's own take a few, the 40 registries would
  // take 120. The limit leaves room for what runs before the registries are opened, where
  // UndefinedBehaviorSanitizer (in the sanitizer build) checks a first virtual call through
  // a pipe of its own.
  const testing::Run r =
      run_program({"sh", "-c", "ulimit -n 24 && exec \"$0\" import \"$1\" \"$2\"", KESTREL_CSV,
                   data.path(), inputs.file("many.csv")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("TOO MANY OPEN FILES (error 4)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("error 38"), std::string::npos) << r.err;
  std::map<std::string, std::string> after;
  for (const std::string& name : files_in(data.path()))
    after[name] = read_file(data.file(name));
  EXPECT_TRUE(after == before) << r.err;

  const testing::Run again =
      run_program({KESTREL_CSV, "import", data.path(), inputs.file("many.csv")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(std::filesystem::exists(data.file("NEW49___.DAT")));
}

}  // namespace
}  // namespace kestrel::exchange
