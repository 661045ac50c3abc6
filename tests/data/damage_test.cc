// Damaged, foreign and mismatched files give the service's error codes, never a crash or
// a wrong record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "data/fault_env.h"
#include "data/indexed_file.h"
#include "data/key_file.h"
#include "harness/files.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

using testing::fund;
using testing::TestDir;
using testing::TestStation;

void write_bytes(const std::string& path, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void flip(const std::string& path, std::uint64_t offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(static_cast<char>(c ^ 0x10));
}

class DamageTest : public ::testing::Test {
 protected:
  TestDir dir;
  testing::FaultEnv env;
  Service service{env, dir.path()};

  // ACCOUNTS with n funds, closed.
  void make_accounts(int n) {
    Table<AccountRecord> t(service, "ACCOUNTS.DAT");
    TestStation::open_or_create(t);
    for (int i = 0; i < n; ++i) {
      char abbrev[9];
      std::snprintf(abbrev, sizeof abbrev, "F%07d", i);
      t.rec = fund("Fund " + std::to_string(i), abbrev);
      ASSERT_EQ(t.add().code(), kOk);
    }
    (void)t.close();
  }
  int open_code() {
    Table<AccountRecord> t(service, "ACCOUNTS.DAT");
    return t.open(data::Sharing::kShared).code();
  }
};

TEST_F(DamageTest, OpenReportsFilesThatAreNotRight) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    int code;
  };
  const std::string dat = dir.file("ACCOUNTS.DAT");
  const Case cases[] = {
      {"empty data file", [](const std::string& p) { std::filesystem::resize_file(p, 0); },
       kInvalidDataFile},
      {"cut inside the header", [](const std::string& p) { std::filesystem::resize_file(p, 700); },
       kInvalidDataFile},
      {"cut inside the slots", [](const std::string& p) { std::filesystem::resize_file(p, 1100); },
       kInvalidDataFile},
      {"foreign bytes", [](const std::string& p) { write_bytes(p, 0, std::string(1024, 'x')); },
       kInvalidDataFile},
      {"both header copies flipped",
       [](const std::string& p) {
         flip(p, 40);
         flip(p, 552);
       },
       kInvalidDataFile},
      {"missing key file",
       [&](const std::string&) { std::filesystem::remove(dir.file("ACCOUNTS.IX2")); },
       kRebuildKeys},
      // Key files are derived data: a damaged one is rebuilt like a missing one.
      {"garbage key file",
       [&](const std::string&) { write_bytes(dir.file("ACCOUNTS.IX1"), 0, "garbage!"); },
       kRebuildKeys},
      {"empty key file",
       [&](const std::string&) { std::filesystem::resize_file(dir.file("ACCOUNTS.IX1"), 0); },
       kRebuildKeys},
      {"key file cut short",
       [&](const std::string&) { std::filesystem::resize_file(dir.file("ACCOUNTS.IX2"), 4196); },
       kRebuildKeys},
      {"key header flipped", [&](const std::string&) { flip(dir.file("ACCOUNTS.IX2"), 30); },
       kRebuildKeys},
      {"key file of another key declaration",
       [&](const std::string&) {
         // The abbreviation key and the name key have other lengths; DEFAULT's device
         // key has the abbreviation's length but another declaration.
         Service other(env, dir.path());
         Table<DefaultRecord> d(other, "DEFAULT.DAT");
         (void)d.create();
         (void)d.close();
         std::filesystem::copy_file(dir.file("DEFAULT.IX1"), dir.file("ACCOUNTS.IX2"),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       kInvalidKeyDeclaration},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    make_accounts(3);
    c.damage(dat);
    EXPECT_EQ(open_code(), c.code) << c.what;
  }
}

TEST_F(DamageTest, OneTornHeaderCopyIsSurvived) {
  make_accounts(3);
  // The newer copy is damaged: the older one still describes a consistent file... or
  // the newer survives when the older is hit.
  flip(dir.file("ACCOUNTS.DAT"), 40);
  const int c1 = open_code();
  EXPECT_TRUE(c1 == kOk || c1 == kRebuildKeys) << c1;
}

TEST_F(DamageTest, AFileWithoutTheCreateAttributeIsNotCreated) {
  FileDecl decl = DefaultRecord::kDecl;
  decl.create = false;
  IndexedFile f(service, decl, "DEFAULT.DAT");
  const Status s = f.create();
  EXPECT_EQ(s, kNoCreateAttribute);
  EXPECT_EQ(s.text(), "NO CREATE ATTRIBUTE");
  EXPECT_EQ(s.file(), "DEFAULT.DAT");
  EXPECT_FALSE(std::filesystem::exists(dir.file("DEFAULT.DAT")));
}

// The first write of a create (the data file's header) refused: the create returns the
// host's refusal and leaves no file, not even its work file.
TEST_F(DamageTest, ACreateWhoseHeaderWriteIsRefusedReturnsItAndLeavesNothing) {
  env.fail_write_at = env.writes + 1;
  env.fail_write_errno = EIO;
  Table<AccountRecord> t(service, "ACCOUNTS.DAT");
  const Status s = t.create();
  EXPECT_EQ(s, kAccessDenied);
  EXPECT_EQ(s.os_error(), EIO);
  EXPECT_EQ(s.file(), "ACCOUNTS.DAT");
  EXPECT_FALSE(t.is_open());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  env.fail_write_at = 0;
  EXPECT_TRUE(t.create().ok());
}

TEST_F(DamageTest, AChangedLayoutIsReported) {
  make_accounts(1);
  Table<DefaultRecord> wrong(service, "ACCOUNTS.DAT");
  const Status s = wrong.open(data::Sharing::kShared);
  EXPECT_EQ(s.code(), kInvalidRecordDeclaration);
  EXPECT_EQ(s.text(), "INVALID RECORD DECLARATION");
}

TEST_F(DamageTest, KeyFilesOfAnotherDataFileMustBeRebuilt) {
  make_accounts(2);
  std::filesystem::copy_file(dir.file("ACCOUNTS.IX1"), dir.file("SAVED.IX1"));
  std::filesystem::remove_all(dir.file("ACCOUNTS.DAT"));
  std::filesystem::remove_all(dir.file("ACCOUNTS.IX1"));
  std::filesystem::remove_all(dir.file("ACCOUNTS.IX2"));
  make_accounts(2);
  std::filesystem::copy_file(dir.file("SAVED.IX1"), dir.file("ACCOUNTS.IX1"),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(open_code(), kRebuildKeys);
}

TEST_F(DamageTest, RebuildRepairsMissingKeysAndKeepsTheRecords) {
  make_accounts(500);
  std::filesystem::remove(dir.file("ACCOUNTS.IX1"));
  std::filesystem::remove(dir.file("ACCOUNTS.IX2"));
  ASSERT_EQ(open_code(), kRebuildKeys);
  Table<AccountRecord> t(service, "ACCOUNTS.DAT");
  testing::TestStation::rebuild_and_open(t);
  EXPECT_EQ(t.state().records, 500u);
  EXPECT_EQ(testing::key_order(t, AccountRecord::kAbbrevKey).size(), 500u);
  t.rec.abbreviation = "F0000123";
  (void)t.read_by_key(AccountRecord::kAbbrevKey);
  EXPECT_EQ(t.rec.name.clipped(), "Fund 123");
}

TEST_F(DamageTest, DamageFoundDuringWorkHalts) {
  make_accounts(3);
  // Slot 2 of ACCOUNTS begins at 1024 + 134 (two copies of 67 bytes); flip a byte of the
  // record in its only written copy.
  flip(dir.file("ACCOUNTS.DAT"), 1024 + 134 + 20);
  Table<AccountRecord> t(service, "ACCOUNTS.DAT");
  ASSERT_EQ(t.open(data::Sharing::kShared).code(), kOk);
  EXPECT_EQ(t.read(1).code(), kOk);
  try {
    (void)t.read(2);
    FAIL() << "damaged slot read";
  } catch (const Halt& h) {
    EXPECT_EQ(h.code(), kInvalidDataFile);
    EXPECT_EQ(h.where(), "ACCOUNTS.DAT");
  }
  (void)t.close();
  // A flipped bit in a key page.
  flip(dir.file("ACCOUNTS.IX1"), 4096 + 20);
  ASSERT_EQ(t.open(data::Sharing::kShared).code(), kOk);
  (void)t.position(data::Start::key(AccountRecord::kAccountKey));
  try {
    (void)t.next();
    FAIL() << "damaged key page read";
  } catch (const Halt& h) {
    EXPECT_EQ(h.code(), kInvalidKeyFile);
  }
  (void)t.close();
  // The damage found is remembered: the next start rebuilds the keys instead of
  // stopping at it again, and every intact record is reachable.
  EXPECT_EQ(t.open(data::Sharing::kShared).code(), kRebuildKeys);
  testing::TestStation::rebuild_and_open(t);
  EXPECT_EQ(testing::key_order(t, AccountRecord::kAccountKey).size(), 2u);  // slot 2 is lost
}

// A key page that the disk cannot read: the halt names the host's error (90, EIO), and the
// key file is not marked damaged for it: the next start uses it as it is.
TEST_F(DamageTest, AReadTheHostRefusesHaltsWithItsErrorAndLeavesTheKeysAlone) {
  make_accounts(3);
  Table<AccountRecord> t(service, "ACCOUNTS.DAT");
  ASSERT_EQ(t.open(data::Sharing::kShared).code(), kOk);
  env.fail_read_suffix = "ACCOUNTS.IX1";
  env.fail_read_from = KeyFile::kPageSize;  // the pages after the header
  (void)t.position(data::Start::key(AccountRecord::kAccountKey));
  try {
    (void)t.next();
    FAIL() << "a refused read went on";
  } catch (const Halt& h) {
    EXPECT_EQ(h.code(), kIoError);
    EXPECT_EQ(h.os_code(), EIO);
    EXPECT_EQ(h.where(), "ACCOUNTS.DAT");
  }
  env.fail_read_suffix.clear();
  (void)t.close();
  EXPECT_EQ(open_code(), kOk);
  (void)t.open(data::Sharing::kShared);
  EXPECT_EQ(testing::key_order(t, AccountRecord::kAccountKey).size(), 3u);
}

TEST_F(DamageTest, RandomFlipsNeverCrashOrGiveWrongRecords) {
  make_accounts(40);
  const std::string files[] = {"ACCOUNTS.DAT", "ACCOUNTS.IX1", "ACCOUNTS.IX2"};
  std::filesystem::create_directory(dir.file("clean"));
  for (const auto& f : files)
    std::filesystem::copy_file(dir.file(f), dir.file("clean/" + f));
  std::uint64_t seed = 12345;
  for (int round = 0; round < 300; ++round) {
    for (const auto& f : files) {
      std::filesystem::copy_file(dir.file("clean/" + f), dir.file(f),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::string& victim = files[(seed >> 33) % 3];
    const auto size = std::filesystem::file_size(dir.file(victim));
    flip(dir.file(victim), (seed >> 17) % size);
    Table<AccountRecord> t(service, "ACCOUNTS.DAT");
    if (!t.open(data::Sharing::kShared).ok()) continue;
    try {
      // Every record read is one that was written.
      (void)t.position(data::Start::key(AccountRecord::kAccountKey));
      while (t.next().ok()) {
        const std::string name(t.rec.name.clipped());
        ASSERT_EQ(name.rfind("Fund ", 0), 0u) << victim << " round " << round;
        const int i = std::stoi(name.substr(5));
        char abbrev[9];
        std::snprintf(abbrev, sizeof abbrev, "F%07d", i);
        ASSERT_EQ(t.rec.abbreviation.view(), abbrev);
      }
    } catch (const Halt&) {
      // Damage found during work: the halt box.
    }
  }
}

}  // namespace
}  // namespace kestrel::data
