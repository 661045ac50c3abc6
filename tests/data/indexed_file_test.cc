#include "data/indexed_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "data/fault_env.h"
#include "harness/files.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

using testing::fund;
using testing::key_order;
using testing::record_order;
using testing::TestDir;
using testing::TestStation;
using testing::transaction;

class IndexedFileTest : public ::testing::Test, protected testing::TwoStations<testing::FaultEnv> {
 protected:
  void SetUp() override {
    ASSERT_EQ(TestStation::open_or_make(a.accounts).code(), kOk);
    ASSERT_EQ(TestStation::open_or_make(a.registry).code(), kOk);
  }

  void add_fund(TestStation& s, const std::string& name, const std::string& abbrev) {
    s.accounts.rec = fund(name, abbrev);
    ASSERT_EQ(s.accounts.add().code(), kOk) << name;
  }
  RecordNumber add_transaction(TestStation& s, DayNumber date, double amount) {
    s.registry.rec = transaction(date, amount);
    EXPECT_EQ(s.registry.add().code(), kOk);
    return s.registry.current_record();
  }
};

// One table opened on one file, closed and opened on another (the registry of one fund,
// then of the next): nothing it learnt of the first file is taken for the second. The
// first file had grown further than the second, whose adds must still grow it.
TEST_F(IndexedFileTest, ATableReopenedOnAnotherFileForgetsTheFirst) {
  for (int i = 0; i < 300; ++i)
    add_transaction(a, make_date(1992, 1, 1) + i, 10.0);
  (void)a.registry.close();
  a.registry.set_name("SECOND__");
  ASSERT_EQ(TestStation::open_or_make(a.registry).code(), kOk);
  for (int i = 0; i < 300; ++i) {
    a.registry.rec = transaction(make_date(1993, 1, 1) + i, 20.0);
    ASSERT_EQ(a.registry.add().code(), kOk) << i;
  }
  (void)a.registry.close();
  // Both files are whole: each opens and holds its own 300 records.
  for (const char* name : {"GROWTH__", "SECOND__"}) {
    a.registry.set_name(name);
    ASSERT_EQ(a.registry.open(data::Sharing::kShared).code(), kOk) << name;
    EXPECT_EQ(a.registry.state().records, 300u) << name;
    EXPECT_EQ(record_order(a.registry).size(), 300u) << name;
    (void)a.registry.close();
  }
}

TEST_F(IndexedFileTest, CreateMakesTheDataAndKeyFiles) {
  for (const char* f :
       {"ACCOUNTS.DAT", "ACCOUNTS.IX1", "ACCOUNTS.IX2", "GROWTH__.DAT", "GROWTH__.IX1"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.file(f))) << f;
  }
  EXPECT_EQ(a.accounts.state().records, 0u);
  EXPECT_TRUE(a.accounts.at_end());
}

TEST_F(IndexedFileTest, OpenAndCloseErrors) {
  EXPECT_EQ(a.accounts.open(data::Sharing::kShared).code(), kFileAlreadyOpen);
  EXPECT_TRUE(a.accounts.is_open());
  EXPECT_EQ(a.accounts.close().code(), kOk);
  const Status closed = a.accounts.close();
  EXPECT_EQ(closed.code(), kFileNotOpen);
  EXPECT_EQ(closed.text(), "FILE NOT OPEN");
  Table<DefaultRecord> missing(a.service, "DEFAULT.DAT");
  const Status not_found = missing.open(data::Sharing::kShared);
  EXPECT_EQ(not_found.code(), kFileNotFound);
  EXPECT_EQ(not_found.text(), "FILE NOT FOUND");
  EXPECT_FALSE(missing.is_open());
}

TEST_F(IndexedFileTest, NamesNeverLeaveTheDataDirectory) {
  const std::pair<std::string, int> cases[] = {
      {"../x", kInvalidFilename},
      {"a/b", kInvalidFilename},
      {"..", kInvalidFilename},
      {std::string("a\0b", 3), kInvalidFilename},
      {"/etc/passwd", kInvalidFilename},
      {"x..y", kInvalidFilename},
      {"FUND.IX1", kInvalidExtension},
      {"FUND.ixt", kInvalidExtension},
      {"*", kFileNotFound},
      {"a;rm", kFileNotFound},
  };
  for (const auto& [name, code] : cases) {
    Table<RegistryRecord> reg(a.service, name);
    EXPECT_EQ(reg.open(data::Sharing::kShared).code(), code) << "'" << name << "'";
    const Status created = reg.create();
    if (code != kFileNotFound) {
      EXPECT_EQ(created.code(), code) << "'" << name << "'";
    } else {
      EXPECT_EQ(created.code(), kOk) << "'" << name << "'";
      EXPECT_TRUE(std::filesystem::exists(dir.file(name + ".DAT"))) << name;
      (void)reg.close();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/../x.DAT"));
  Service elsewhere(env, dir.file("no-such-dir"));
  Table<DefaultRecord> d(elsewhere, "DEFAULT.DAT");
  EXPECT_EQ(d.open(data::Sharing::kShared).code(), kPathNotFound);
}

TEST_F(IndexedFileTest, RegistryNameIsTheAbbreviationWithDat) {
  Table<RegistryRecord> reg(a.service, "ABC_____ ");
  EXPECT_EQ(reg.name(), "ABC_____.DAT");
  reg.set_name("X.REG");
  EXPECT_EQ(reg.name(), "X.REG");
}

TEST_F(IndexedFileTest, NameKeyAllowsDuplicatesAbbreviationKeyRefusesThemAnyCase) {
  add_fund(a, "Zeta", "ZETA____");
  add_fund(a, "alpha", "ALPHA___");
  add_fund(a, "Alpha", "ALPHA2__");  // same name in another case: allowed
  a.accounts.rec = fund("Other", "zeta____");
  const Status added = a.accounts.add();
  EXPECT_EQ(added.code(), kDuplicateKey);
  EXPECT_EQ(added.text(), "CREATES DUPLICATE KEY");
  EXPECT_EQ(a.accounts.state().records, 3u);
  // Name order folds case; equal names follow record numbers.
  EXPECT_EQ(key_order(a.accounts, AccountRecord::kAccountKey),
            (std::vector<RecordNumber>{2, 3, 1}));
  // "ALPHA2__" sorts before "ALPHA___" (the digit before the underscore).
  EXPECT_EQ(key_order(a.accounts, AccountRecord::kAbbrevKey), (std::vector<RecordNumber>{3, 2, 1}));

  // A rewrite onto another fund's abbreviation is refused and changes nothing.
  (void)a.accounts.read(1);
  a.accounts.rec.abbreviation = "Alpha___";
  EXPECT_TRUE(a.accounts.duplicate(AccountRecord::kAbbrevKey));
  EXPECT_FALSE(a.accounts.duplicate(AccountRecord::kAccountKey));
  EXPECT_EQ(a.accounts.rewrite().code(), kDuplicateKey);
  (void)a.accounts.read(1);
  EXPECT_EQ(a.accounts.rec.abbreviation.view(), "ZETA____");
  // Its own value is no duplicate.
  EXPECT_FALSE(a.accounts.duplicate(AccountRecord::kAbbrevKey));
  a.accounts.rec.name = "Zeta Renamed";
  EXPECT_EQ(a.accounts.rewrite().code(), kOk);
}

TEST_F(IndexedFileTest, DeletedSlotsAreReusedByTheNextAdd) {
  const DayNumber d = make_date(1992, 1, 5);
  for (int i = 0; i < 3; ++i)
    add_transaction(a, d + i, 100.0 + i);
  (void)a.registry.read(2);
  EXPECT_EQ(a.registry.erase().code(), kOk);
  EXPECT_EQ(a.registry.current_record(), 0u);
  EXPECT_EQ(a.registry.state().records, 2u);
  EXPECT_EQ(add_transaction(a, d + 9, 5.0), 2u);
  EXPECT_EQ(add_transaction(a, d + 10, 5.0), 4u);
  EXPECT_EQ(record_order(a.registry), (std::vector<RecordNumber>{1, 2, 3, 4}));
  EXPECT_EQ(key_order(a.registry, 0), (std::vector<RecordNumber>{1, 3, 2, 4}));
}

// A record read by number whose slot another station deleted and reused for a new record:
// a rewrite or delete of it is refused as the record being gone (33), which the slot's
// generation tells apart from a change of the same record (89), and the new record is
// left as it is. A record that another station only changed gives 89.
TEST_F(IndexedFileTest, AWriteByNumberToASlotAnotherStationReusedIsRefused) {
  const DayNumber d = make_date(1992, 1, 5);
  add_transaction(a, d, 1.0);
  const RecordNumber n = add_transaction(a, d + 1, 2.0);
  TestStation::open_or_create(b.registry);
  for (const bool delete_it : {false, true}) {
    ASSERT_EQ(a.registry.read(n).code(), kOk);
    (void)b.registry.read(n);
    ASSERT_EQ(b.registry.erase().code(), kOk);
    ASSERT_EQ(add_transaction(b, d + 7, 7.0), n);  // the slot taken by a new record
    const RegistryRecord taken = b.registry.rec;
    a.registry.rec.transaction = Decimal<11, 2>::from_double(99.0);
    const Status changed = delete_it ? a.registry.erase() : a.registry.rewrite();
    EXPECT_EQ(changed.code(), kRecordNotAvailable) << delete_it;
    (void)b.registry.read(n);
    EXPECT_TRUE(b.registry.rec == taken) << delete_it;
    EXPECT_EQ(b.registry.state().records, 2u) << delete_it;
  }
  // Changed in place, not reused: the change is the other station's.
  (void)a.registry.read(n);
  (void)b.registry.read(n);
  b.registry.rec.transaction = Decimal<11, 2>::from_double(8.0);
  ASSERT_EQ(b.registry.rewrite().code(), kOk);
  EXPECT_EQ(a.registry.rewrite().code(), kRecordChanged);
}

TEST_F(IndexedFileTest, ReadByNumberZeroLeavesNoCurrentRecord) {
  add_transaction(a, make_date(1992, 1, 5), 1.0);
  (void)a.registry.read(1);
  ASSERT_EQ(a.registry.current_record(), 1u);
  EXPECT_EQ(a.registry.read(0).code(), kRecordNotFound);
  EXPECT_EQ(a.registry.current_record(), 0u);
  EXPECT_EQ(a.registry.rewrite().code(), kRecordNotAvailable);
  EXPECT_EQ(a.registry.erase().code(), kRecordNotAvailable);
  EXPECT_EQ(a.registry.read(7).code(), kRecordNotFound);
  EXPECT_EQ(a.registry.state().records, 1u);
}

TEST_F(IndexedFileTest, EqualDatesFollowRecordNumbersAndPositioningFindsTheNextDate) {
  const DayNumber d1 = make_date(1992, 1, 5), d2 = make_date(1992, 2, 1),
                  d3 = make_date(1992, 3, 1);
  add_transaction(a, d2, 1.0);  // 1
  add_transaction(a, d1, 2.0);  // 2
  add_transaction(a, d2, 3.0);  // 3
  add_transaction(a, d3, 4.0);  // 4
  EXPECT_EQ(key_order(a.registry, 0), (std::vector<RecordNumber>{2, 1, 3, 4}));

  // A date that no record has: positioning lands on the next date.
  a.registry.rec.date = make_date(1992, 1, 20);
  (void)a.registry.position(data::Start::at_value(0));
  (void)a.registry.next();
  EXPECT_EQ(a.registry.current_record(), 1u);
  // With a record number: from that entry, or the next one after it.
  a.registry.rec.date = d2;
  (void)a.registry.position(data::Start::at_value(0, 3));
  (void)a.registry.next();
  EXPECT_EQ(a.registry.current_record(), 3u);
  a.registry.rec.date = d2;
  (void)a.registry.position(data::Start::at_value(0, 2));
  (void)a.registry.next();
  EXPECT_EQ(a.registry.current_record(), 3u);
  // Backwards from an entry, that entry comes first; from a place between entries, the
  // one before it.
  a.registry.rec.date = d2;
  (void)a.registry.position(data::Start::at_value(0, 3));
  (void)a.registry.next(data::Direction::kBackward);
  EXPECT_EQ(a.registry.current_record(), 3u);
  (void)a.registry.next(data::Direction::kBackward);
  EXPECT_EQ(a.registry.current_record(), 1u);
  a.registry.rec.date = d2;
  (void)a.registry.position(data::Start::at_value(0, 2));
  (void)a.registry.next(data::Direction::kBackward);
  EXPECT_EQ(a.registry.current_record(), 1u);

  // From either end; past the end the buffer stays as it was.
  (void)a.registry.position(data::Start::key(0));
  (void)a.registry.next(data::Direction::kBackward);
  EXPECT_EQ(a.registry.current_record(), 4u);
  const Status read = a.registry.next();
  EXPECT_EQ(read.code(), kRecordNotAvailable);
  EXPECT_EQ(read.text(), "RECORD NOT AVAILABLE");
  EXPECT_EQ(a.registry.rec.date, d3);
  EXPECT_TRUE(a.registry.at_end());
  EXPECT_FALSE(a.registry.at_end(Direction::kBackward));

  // Lowest and highest values position before the first and after the last.
  (void)a.registry.clear(ClearKind::kLowest);
  (void)a.registry.position(data::Start::at_value(0));
  (void)a.registry.next();
  EXPECT_EQ(a.registry.current_record(), 2u);
  (void)a.registry.clear(ClearKind::kHighest);
  (void)a.registry.position(data::Start::at_value(0));
  (void)a.registry.next(data::Direction::kBackward);
  EXPECT_EQ(a.registry.current_record(), 4u);

  // Skip moves without reading.
  (void)a.registry.position(data::Start::key(0));
  (void)a.registry.skip(2);
  (void)a.registry.next();
  EXPECT_EQ(a.registry.current_record(), 3u);
  (void)a.registry.skip(-1);
  (void)a.registry.next(data::Direction::kBackward);
  EXPECT_EQ(a.registry.current_record(), 2u);
  // Record-number order from the end.
  (void)a.registry.position(data::Start::records());
  (void)a.registry.next(data::Direction::kBackward);
  EXPECT_EQ(a.registry.current_record(), 4u);
}

TEST_F(IndexedFileTest, ReadByKeyFindsTheFirstEqualValue) {
  add_fund(a, "Beta", "BETA____");
  add_fund(a, "Alpha", "ALPHA___");
  a.accounts.rec.abbreviation = "alpha___";
  EXPECT_EQ(a.accounts.read_by_key(AccountRecord::kAbbrevKey).code(), kOk);
  EXPECT_EQ(a.accounts.rec.name.clipped(), "Alpha");
  a.accounts.rec.abbreviation = "GAMMA___";
  EXPECT_EQ(a.accounts.read_by_key(AccountRecord::kAbbrevKey).code(), kRecordNotFound);
}

TEST_F(IndexedFileTest, ManyRecordsSplitTheTreeAndStayInOrder) {
  // Enough entries for several levels of the name key (120 entries a leaf).
  std::vector<std::pair<std::string, RecordNumber>> expected;
  for (int i = 0; i < 3000; ++i) {
    const int k = (i * 7919) % 3000;  // scattered insertion order
    const std::string name = "Fund " + std::to_string(100000 + k);
    char abbrev[9];
    std::snprintf(abbrev, sizeof abbrev, "F%07d", k);
    add_fund(a, name, abbrev);
    expected.emplace_back(name, a.accounts.current_record());
  }
  std::sort(expected.begin(), expected.end());
  const auto order = key_order(a.accounts, AccountRecord::kAccountKey);
  ASSERT_EQ(order.size(), expected.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    ASSERT_EQ(order[i], expected[i].second) << i;
  // Delete every third and walk backwards.
  for (RecordNumber n = 1; n <= 3000; n += 3) {
    (void)a.accounts.read(n);
    ASSERT_EQ(a.accounts.erase().code(), kOk);
  }
  std::vector<RecordNumber> back;
  (void)a.accounts.position(data::Start::key(AccountRecord::kAccountKey));
  while (a.accounts.next(data::Direction::kBackward).ok()) {
    back.push_back(a.accounts.current_record());
  }
  std::vector<RecordNumber> want;
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
    if ((it->second - 1) % 3 != 0) want.push_back(it->second);
  }
  EXPECT_EQ(back, want);
  EXPECT_EQ(a.accounts.state().records, 2000u);
}

TEST_F(IndexedFileTest, AnotherStationSeesChangesAtItsNextRead) {
  ASSERT_EQ(TestStation::open_or_make(b.accounts).code(), kOk);
  add_fund(a, "Alpha", "ALPHA___");
  (void)b.accounts.read(1);
  EXPECT_EQ(b.accounts.rec.name.clipped(), "Alpha");
  (void)a.accounts.read(1);
  a.accounts.rec.name = "Alpha Two";
  (void)a.accounts.rewrite();
  (void)b.accounts.read(1);
  EXPECT_EQ(b.accounts.rec.name.clipped(), "Alpha Two");
  add_fund(b, "Beta", "BETA____");
  EXPECT_EQ(key_order(a.accounts, AccountRecord::kAccountKey), (std::vector<RecordNumber>{1, 2}));
  EXPECT_EQ(a.accounts.state().records, 2u);
  // Read-ahead is kept until dropped; then the other station's add shows.
  (void)a.accounts.position(data::Start::key(AccountRecord::kAccountKey));
  (void)a.accounts.next();
  add_fund(b, "Gamma", "GAMMA___");
  a.accounts.file().read_ahead().drop();
  (void)a.accounts.next();
  EXPECT_EQ(a.accounts.next().code(), kOk);
  EXPECT_EQ(a.accounts.rec.name.clipped(), "Gamma");
}

TEST_F(IndexedFileTest, ExclusiveOpenFailsWhileAnotherStationHasTheFileOpen) {
  const Status opened = b.accounts.open(data::Sharing::kExclusive);
  EXPECT_EQ(opened.code(), kFileLocked);
  EXPECT_EQ(opened.text(), "FILE IS ALREADY LOCKED");
  (void)a.accounts.close();
  EXPECT_EQ(b.accounts.open(data::Sharing::kExclusive).code(), kOk);
  EXPECT_EQ(a.accounts.open(data::Sharing::kShared).code(), kFileLocked);
  // With the stale wait set, the shared open waits for the exclusive one, then gives up.
  a.service.set_stale_wait(std::chrono::seconds(120));
  const auto before = env.now();
  EXPECT_EQ(a.accounts.open(data::Sharing::kShared).code(), kFileLocked);
  EXPECT_GE(env.now() - before, std::chrono::seconds(120));
  (void)b.accounts.close();
  EXPECT_EQ(a.accounts.open(data::Sharing::kShared).code(), kOk);
}

TEST_F(IndexedFileTest, RebuildNeedsTheExclusiveOpen) {
  try {
    (void)a.accounts.rebuild_keys();
    FAIL() << "no halt";
  } catch (const Halt& h) {
    EXPECT_EQ(h.code(), kExclusiveRequired);
  }
}

TEST_F(IndexedFileTest, HoldsBetweenStations) {
  TestStation::open_or_create(b.registry);
  add_transaction(a, make_date(1992, 1, 5), 10.0);
  (void)a.registry.hold(0);
  ASSERT_EQ(a.registry.read(1).code(), kOk);
  // Another station's hold with a limit of 0 gives up at once.
  (void)b.registry.hold(0);
  const Status read = b.registry.read(1);
  EXPECT_EQ(read.code(), kRecordHeld);
  EXPECT_EQ(read.text(), "RECORD IS ALREADY HELD");
  // With a limit it waits that long.
  const auto before = env.now();
  (void)b.registry.hold(3);
  EXPECT_EQ(b.registry.read(1).code(), kRecordHeld);
  EXPECT_GE(env.now() - before, std::chrono::seconds(3));
  // Reads without a hold see held records; a delete of a held record is refused.
  EXPECT_EQ(b.registry.read(1).code(), kOk);
  EXPECT_EQ(b.registry.erase().code(), kRecordNotAvailable);
  // Release ends the hold.
  EXPECT_EQ(a.registry.release().code(), kOk);
  EXPECT_EQ(a.registry.release().code(), kRecordNotAvailable);
  (void)b.registry.hold(0);
  EXPECT_EQ(b.registry.read(1).code(), kOk);
  // The holder's next read ends its hold too.
  (void)b.registry.read(1);
  (void)a.registry.hold(0);
  EXPECT_EQ(a.registry.read(1).code(), kOk);
  // And a rewrite.
  (void)a.registry.rewrite();
  (void)b.registry.hold(0);
  EXPECT_EQ(b.registry.read(1).code(), kOk);
}

TEST_F(IndexedFileTest, AHoldWithoutLimitWaitsRunsTheHookAndTheStaleWaitEndsIt) {
  TestStation::open_or_create(b.registry);
  add_transaction(a, make_date(1992, 1, 5), 10.0);
  (void)a.registry.hold(0);
  (void)a.registry.read(1);
  int hook_runs = 0;
  b.service.set_wait_hook([&] { ++hook_runs; });
  b.service.set_stale_wait(std::chrono::seconds(120));
  const auto before = env.now();
  (void)b.registry.hold(std::nullopt);
  EXPECT_EQ(b.registry.read(1).code(), kOk);
  EXPECT_GE(env.now() - before, std::chrono::seconds(120));
  EXPECT_GT(hook_runs, 100);
  // The hook can abandon the wait (the stop box ending the program).
  b.service.set_stale_wait(std::nullopt);
  b.service.set_wait_hook([] { throw std::runtime_error("stop"); });
  (void)b.registry.hold(std::nullopt);
  EXPECT_THROW(b.registry.read(1), std::runtime_error);
}

TEST_F(IndexedFileTest, AClosedFileIsOpenedImplicitlyOrHalts) {
  add_fund(a, "Alpha", "ALPHA___");
  (void)a.accounts.close();
  EXPECT_EQ(a.accounts.read(1).code(), kOk);
  EXPECT_TRUE(a.accounts.is_open());
  Table<RegistryRecord> missing(a.service, "NOSUCH__");
  try {
    (void)missing.next();
    FAIL() << "no halt";
  } catch (const Halt& h) {
    EXPECT_EQ(h.code(), kFileNotFound);
    EXPECT_EQ(h.where(), "NOSUCH__.DAT");
    EXPECT_EQ(
        h.lines(),
        "NOSUCH__.DAT\nERROR CODE: 2 FILE NOT FOUND\nDOS ERROR : 2 No such file or directory\n");
  }
  EXPECT_TRUE(missing.at_end());  // a closed file is at its end, and stays closed
}

TEST_F(IndexedFileTest, ReadOnlyFilesAreOpenButRefuseWrites) {
  (void)a.accounts.close();
  env.force_read_only = true;
  EXPECT_EQ(a.accounts.open(data::Sharing::kShared).code(), kReadOnly);
  EXPECT_TRUE(a.accounts.is_open());
  a.accounts.rec = fund("Alpha", "ALPHA___");
  EXPECT_EQ(a.accounts.add().code(), kAccessDenied);
}

// Stations starting together on a new directory: the one that finds no file and then
// creates it never empties or stops at the file another station made meanwhile.
TEST(CreateRace, AFileAnotherStationMadeMeanwhileIsOpenedAsItIs) {
  testing::TwoStations<testing::FaultEnv> stations;
  auto& [dir, env, a, b] = stations;
  ASSERT_EQ(a.defaults.open(data::Sharing::kShared).code(), kFileNotFound);
  TestStation::open_or_create(b.defaults);
  b.defaults.rec.device = "PRN";
  (void)b.defaults.add();
  EXPECT_EQ(a.defaults.create().code(), kOk);
  EXPECT_EQ(a.defaults.state().records, 1u);
}

TEST(CreateRace, AStationCreatingTheFileRightNowIsWaitedFor) {
  for (const bool stale_wait : {true, false}) {
    TestDir dir;
    testing::FaultEnv env;
    TestStation b{env, dir.path()};
    TestStation c{posix_env(), dir.path()};
    // Station A is in the middle of creating DEFAULT: its work file, locked.
    const int work = posix_env().open(dir.file("DEFAULT.IXN"), true, nullptr);
    ASSERT_GE(work, 0);
    ASSERT_EQ(posix_env().lock(work, LockKind::kExclusive, std::uint64_t{1} << 40, 1),
              LockResult::kGranted);
    int polls = 0;
    b.service.set_wait_hook([&] {
      if (++polls == 3) {  // A finishes: its file is in place
        posix_env().close(work);
        TestStation::open_or_create(c.defaults);
      }
    });
    if (stale_wait) b.service.set_stale_wait(std::chrono::seconds(120));
    const Status created = b.defaults.create();
    if (stale_wait) {
      EXPECT_EQ(created.code(), kOk);
      EXPECT_TRUE(b.defaults.is_open());
      EXPECT_GE(polls, 3);
    } else {
      EXPECT_EQ(created.code(), kFileLocked);  // no waiting unless asked for
      posix_env().close(work);
    }
  }
}

}  // namespace
}  // namespace kestrel::data
