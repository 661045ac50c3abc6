// Reading ahead: key-order passes over records added in any order of their keys, what a
// pass sees while another station changes the file, and the rebuild's sorted runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "data/bulk_add.h"
#include "data/fault_env.h"
#include "data/file_internals.h"
#include "data/key_pass.h"
#include "harness/files.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

using testing::fund;
using testing::key_order;
using testing::TestDir;
using testing::TestStation;
using testing::transaction;

// Counts the I/O lock round trips, the reads and the bytes they read, and names the files
// opened.
class CountingEnv : public EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(posix_env()) {}
  LockResult lock_wait(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) override {
    if (offset == internal::kIoByte) ++io_locks;
    return EnvWrapper::lock_wait(fd, kind, offset, len);
  }
  OsError pread(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t* got) override {
    ++reads;
    const OsError e = EnvWrapper::pread(fd, buf, n, offset, got);
    bytes += static_cast<long>(*got);
    return e;
  }
  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    opened.insert(std::filesystem::path(path).extension().string());
    return EnvWrapper::open(path, create_exclusive, read_only);
  }
  long io_locks = 0;
  long reads = 0;
  long bytes = 0;
  std::set<std::string> opened;
};

// Record numbers sorted by (date, record number): the key order.
std::vector<RecordNumber> by_date(const std::vector<DayNumber>& dates) {
  std::vector<RecordNumber> order(dates.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<RecordNumber>(i + 1);
  std::stable_sort(order.begin(), order.end(),
                   [&](RecordNumber x, RecordNumber y) { return dates[x - 1] < dates[y - 1]; });
  return order;
}

class ReadAheadTest : public ::testing::Test {
 protected:
  TestDir dir;
  CountingEnv env;
  TestStation a{env, dir.path()};
  TestStation b{env, dir.path()};

  // n transactions whose dates follow no order of their record numbers; the dates in
  // record-number order.
  std::vector<DayNumber> add_shuffled(TestStation& s, int n) {
    EXPECT_EQ(TestStation::open_or_make(s.registry).code(), kOk);
    std::mt19937 rng(7);
    std::vector<DayNumber> dates;
    for (int i = 0; i < n; ++i) {
      dates.push_back(static_cast<DayNumber>(10000 + rng() % 5000));
      s.registry.rec = transaction(dates.back(), i + 1);
      EXPECT_EQ(s.registry.add().code(), kOk);
    }
    return dates;
  }

  // A key-order pass of station a, with windows of `window` registry records, over the
  // records whose dates (in record-number order) are `dates`: it gives them in key order,
  // through one pass of the work file, and reads less than the data and key files twice.
  void expect_one_pass_reading_less_than_twice(std::size_t window,
                                               const std::vector<DayNumber>& dates) {
    const FileDecl& d = RegistryRecord::kDecl;
    const std::size_t kept = internal::key_window_bytes;
    internal::key_window_bytes =
        window * (d.record_size + d.key_length(RegistryRecord::kRegistryKey) + 20);
    const auto files = static_cast<long>(std::filesystem::file_size(dir.file("GROWTH__.DAT")) +
                                         std::filesystem::file_size(dir.file("GROWTH__.IX1")));
    const long bytes = env.bytes;
    const std::size_t passes = internal::key_passes_started;
    std::vector<RecordNumber> got;
    (void)a.registry.position(data::Start::key(RegistryRecord::kRegistryKey));
    for (Status st = a.registry.next(); st.ok(); st = a.registry.next())
      got.push_back(a.registry.current_record());
    internal::key_window_bytes = kept;
    EXPECT_EQ(got, by_date(dates));
    EXPECT_EQ(internal::key_passes_started - passes, 1u);
    EXPECT_LE(env.bytes - bytes, 2 * files);
  }

  // A key-order pass of station a from the first record until it halts: the records it
  // returned before, and the code of the halt (0 when the pass reached the end).
  int pass_until_halt(std::vector<RecordNumber>* got) {
    (void)a.registry.position(data::Start::key(RegistryRecord::kRegistryKey));
    try {
      while (a.registry.next().ok())
        got->push_back(a.registry.current_record());
    } catch (const Halt& h) {
      return h.code();
    }
    return 0;
  }
};

// The passes again with windows of 4 KiB (a few dozen registry records) and runs of 16 KiB:
// a pass over more of the key than a window holds goes through a sorted work file, in
// several runs. The first case is the window alone, as large as it is.
struct Windows {
  std::size_t window_bytes;
  std::size_t run_bytes;
};

class KeyPassTest : public ReadAheadTest, public ::testing::WithParamInterface<Windows> {
 protected:
  void SetUp() override {
    internal::key_window_bytes = GetParam().window_bytes;
    internal::key_pass_run_bytes = GetParam().run_bytes;
  }
  void TearDown() override {
    internal::key_window_bytes = kept_.window_bytes;
    internal::key_pass_run_bytes = kept_.run_bytes;
  }
  // Records of a registry that a window holds (each with its entry and version).
  static long window_records() {
    const FileDecl& d = RegistryRecord::kDecl;
    return static_cast<long>(GetParam().window_bytes /
                             (d.record_size + d.key_length(RegistryRecord::kRegistryKey) + 20));
  }

 private:
  Windows kept_{internal::key_window_bytes, internal::key_pass_run_bytes};
};

INSTANTIATE_TEST_SUITE_P(Windows, KeyPassTest,
                         ::testing::Values(Windows{internal::kWindowBytes, std::size_t{4} << 20},
                                           Windows{4096, 16384}),
                         [](const auto& param_info) {
                           return param_info.param.window_bytes == internal::kWindowBytes
                                      ? std::string("Window")
                                      : std::string("WorkFile");
                         });

// The names in a directory.
std::size_t entries_in(const std::string& path) {
  const std::filesystem::directory_iterator it(path);
  return static_cast<std::size_t>(std::distance(begin(it), end(it)));
}

TEST_P(KeyPassTest, AKeyOrderPassLocksOncePerReadAheadAndReadsTheFilesAboutOnce) {
  // 3000 records lie in 75 blocks, their dates in no order of the blocks: a pass that
  // went to the file for each block it misses would lock and read far more than once
  // per read-ahead window, and windows that each read the whole file, one after the
  // other, would read it several times over. The work file the pass sorts through is
  // nowhere to be seen, in the temporary directory or in the data directory.
  const auto dates = add_shuffled(a, 3000);
  TestDir temp;
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string kept_tmpdir = tmpdir != nullptr ? tmpdir : "";
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  auto want = by_date(dates);
  const auto files = static_cast<long>(std::filesystem::file_size(dir.file("GROWTH__.DAT")) +
                                       std::filesystem::file_size(dir.file("GROWTH__.IX1")));
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "next" : "previous");
    const long locks = env.io_locks;
    const long reads = env.reads;
    const long bytes = env.bytes;
    std::vector<RecordNumber> got;
    (void)a.registry.position(data::Start::key(RegistryRecord::kRegistryKey));
    const std::size_t files_before = entries_in(dir.path());
    const std::size_t passes = internal::key_passes_started;
    while (a.registry.next(forward ? data::Direction::kForward : data::Direction::kBackward).ok()) {
      ASSERT_EQ(a.registry.rec.date, dates[a.registry.current_record() - 1]);
      got.push_back(a.registry.current_record());
      if (got.size() == 2000) {
        EXPECT_EQ(entries_in(temp.path()), 0u);
        EXPECT_EQ(entries_in(dir.path()), files_before);
      }
    }
    EXPECT_EQ(got, want);
    // A window holds all 3000 records, or the pass goes through the work file.
    EXPECT_EQ(internal::key_passes_started - passes, window_records() > 3000 ? 0u : 1u);
    EXPECT_LE(env.io_locks - locks, 12 + 3000 / window_records());
    EXPECT_LE(env.reads - reads, 200);
    EXPECT_LE(env.bytes - bytes, 2 * files);
    a.registry.file().read_ahead().drop();
    std::reverse(want.begin(), want.end());
  }
  if (tmpdir != nullptr) {
    ::setenv("TMPDIR", kept_tmpdir.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_P(KeyPassTest, APassOverRecordsAddedInKeyOrderGoesByTheWindowsAlone) {
  // 120 records in date order: each window reads just its own records (a window of 4 KiB
  // reads about half the file), and a pass goes through no work file however many
  // windows it takes.
  TestStation::open_or_create(a.registry);
  for (int i = 0; i < 120; ++i) {
    a.registry.rec = transaction(10000 + i / 3, i + 1);
    ASSERT_TRUE(a.registry.add().ok());
  }
  const std::size_t passes = internal::key_passes_started;
  RecordNumber n = 0;
  (void)a.registry.position(data::Start::key(RegistryRecord::kRegistryKey));
  for (Status st = a.registry.next(); st.ok(); st = a.registry.next())
    EXPECT_EQ(a.registry.current_record(), ++n);
  EXPECT_EQ(n, 120u);
  EXPECT_EQ(internal::key_passes_started, passes);
}

TEST_P(KeyPassTest, APassGoesOnFromItsCurrentKeyOverAnotherStationsChanges) {
  const auto dates = add_shuffled(a, 400);
  const auto order = by_date(dates);
  TestStation::open_or_create(b.registry);
  (void)a.registry.position(data::Start::key(RegistryRecord::kRegistryKey));
  std::vector<RecordNumber> seen;
  for (int i = 0; i < 10; ++i) {
    (void)a.registry.next();
    seen.push_back(a.registry.current_record());
  }
  ASSERT_EQ(seen, std::vector<RecordNumber>(order.begin(), order.begin() + 10));
  // Another station deletes the next record, changes the one after it, and adds one
  // after the last date; the read-ahead is dropped: the pass goes on from where it is.
  (void)b.registry.read(order[10]);
  ASSERT_EQ(b.registry.erase().code(), kOk);
  (void)b.registry.read(order[11]);
  b.registry.rec.transaction = Decimal<11, 2>::from_units(-4200);
  ASSERT_EQ(b.registry.rewrite().code(), kOk);
  b.registry.rec = transaction(20000, 1);
  (void)b.registry.add();
  const RecordNumber added = b.registry.current_record();
  ASSERT_EQ(added, order[10]);  // the deleted slot is taken again
  a.registry.file().read_ahead().drop();
  (void)a.registry.next();
  EXPECT_EQ(a.registry.current_record(), order[11]);
  EXPECT_EQ(a.registry.rec.transaction.units(), -4200);
  // Then, without a drop: another station deletes the last record of the first pass.
  // The pass sees that at the latest when it reads ahead again, which it does before it
  // reaches the end, and its last record is the one added.
  (void)b.registry.read(order.back());
  ASSERT_EQ(b.registry.erase().code(), kOk);
  std::vector<RecordNumber> rest;
  while (a.registry.next().ok()) {
    ASSERT_EQ(a.registry.rec.date, a.registry.current_record() == added
                                       ? 20000
                                       : dates[a.registry.current_record() - 1]);
    rest.push_back(a.registry.current_record());
  }
  std::vector<RecordNumber> want(order.begin() + 12, order.end() - 1);
  want.push_back(added);
  EXPECT_EQ(rest, want);
}

TEST_P(KeyPassTest, APassThatTurnsSkipsOrHoldsMidWindowGoesOnFromItsRecord) {
  // Steps of a pass over 400 records in no order, each checked against the key order:
  // forwards into a window, back, forwards again, a skip, a held read, to either end.
  const auto dates = add_shuffled(a, 400);
  const auto order = by_date(dates);
  struct Step {
    enum { kNext, kPrevious, kSkip, kHeldNext } what;
    int times;
  };
  const Step steps[] = {{Step::kNext, 37},    {Step::kPrevious, 5}, {Step::kNext, 120},
                        {Step::kSkip, 3},     {Step::kNext, 2},     {Step::kHeldNext, 1},
                        {Step::kNext, 90},    {Step::kSkip, -40},   {Step::kPrevious, 30},
                        {Step::kHeldNext, 1}, {Step::kNext, 300},   {Step::kPrevious, 400}};
  (void)a.registry.position(data::Start::key(RegistryRecord::kRegistryKey));
  long at = -1;  // the place in key order of the current record
  for (const Step& step : steps) {
    for (int i = 0; i < std::abs(step.times); ++i) {
      if (step.what == Step::kSkip) {
        ASSERT_EQ(a.registry.skip(step.times).code(), kOk);
        at += step.times;
        ASSERT_TRUE(a.registry.next().ok());  // the skip moves the cursor alone
        ++at;
        break;
      }
      if (step.what == Step::kHeldNext) {
        ASSERT_TRUE(a.registry.hold(0).ok());
      }
      const bool back = step.what == Step::kPrevious;
      const Status st =
          a.registry.next(back ? data::Direction::kBackward : data::Direction::kForward);
      const long want = at + (back ? -1 : 1);
      if (want < 0 || want >= static_cast<long>(order.size())) {
        ASSERT_EQ(st.code(), kRecordNotAvailable) << want;
        break;
      }
      ASSERT_TRUE(st.ok()) << want;
      at = want;
      ASSERT_EQ(a.registry.current_record(), order[static_cast<std::size_t>(at)]) << at;
      ASSERT_EQ(a.registry.rec.date, dates[order[static_cast<std::size_t>(at)] - 1]);
      if (step.what == Step::kHeldNext) {
        ASSERT_TRUE(a.registry.release().ok());
      }
    }
  }
  EXPECT_EQ(at, 0);
}

TEST_P(KeyPassTest, AChangeByAnotherStationMidPassIsSeenFromTheNextReadAheadOn) {
  // Station a is 150 records into a pass over 400 (with windows of 4 KiB, its third window
  // of the work file) when b rewrites the record 300th in key order and deletes the
  // 350th: a's pass, read ahead before the change, returns b's record as b wrote it and
  // not the deleted one.
  if (window_records() > 150) GTEST_SKIP() << "the window there holds the records changed";
  const auto dates = add_shuffled(a, 400);
  const auto order = by_date(dates);
  TestStation::open_or_create(b.registry);
  const std::size_t passes = internal::key_passes_started;
  (void)a.registry.position(data::Start::key(RegistryRecord::kRegistryKey));
  std::vector<RecordNumber> got;
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(a.registry.next().ok());
    got.push_back(a.registry.current_record());
  }
  ASSERT_EQ(internal::key_passes_started - passes, 1u);
  ASSERT_TRUE(b.registry.read(order[299]).ok());
  b.registry.rec.transaction = Decimal<11, 2>::from_units(-4200);
  ASSERT_TRUE(b.registry.rewrite().ok());
  ASSERT_TRUE(b.registry.read(order[349]).ok());
  ASSERT_TRUE(b.registry.erase().ok());
  for (Status st = a.registry.next(); st.ok(); st = a.registry.next()) {
    got.push_back(a.registry.current_record());
    if (a.registry.current_record() == order[299]) {
      EXPECT_EQ(a.registry.rec.transaction.units(), -4200);
    }
  }
  std::vector<RecordNumber> want = order;
  want.erase(want.begin() + 349);
  EXPECT_EQ(got, want);
}

TEST_P(KeyPassTest, DamageIsReportedAtTheRecordThatHasItNotBefore) {
  // Record 30's only copy gets a flipped byte: a pass returns every record before it in
  // key order, and halts with 36 at it.
  const auto dates = add_shuffled(a, 200);
  const auto order = by_date(dates);
  (void)a.registry.close();
  const std::size_t slot = 2 * (RegistryRecord::kDecl.record_size + internal::kCopyOverhead);
  const std::uint64_t per_sector = internal::kSector / slot;
  const std::uint64_t offset =
      internal::kSlotsStart + (29 / per_sector) * internal::kSector + (29 % per_sector) * slot + 20;
  {
    std::fstream f(dir.file("GROWTH__.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    char c = 0;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(c ^ 0x40));
  }
  ASSERT_EQ(a.registry.open(data::Sharing::kShared).code(), kOk);
  const auto at = std::find(order.begin(), order.end(), RecordNumber{30}) - order.begin();
  std::vector<RecordNumber> got;
  EXPECT_EQ(pass_until_halt(&got), kInvalidDataFile);
  EXPECT_EQ(got, std::vector<RecordNumber>(order.begin(), order.begin() + at));
}

TEST_P(KeyPassTest, AKeyEntryWhoseSlotIsNotItsRecordHaltsAtThatRecord) {
  // The slot of the record at a place in key order is written anew, intact, as a free
  // slot or with another date, its key entry left as it was: a pass returns every record
  // before it in key order and halts with 38 at it, early in the pass (the first window)
  // or late (a large one).
  const auto dates = add_shuffled(a, 200);
  const auto order = by_date(dates);
  (void)a.registry.close();
  const std::size_t copy = RegistryRecord::kDecl.record_size + internal::kCopyOverhead;
  const struct {
    long at;  // place in key order
    bool free;
  } cases[] = {{5, true}, {5, false}, {150, true}, {150, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "at " << c.at << (c.free ? ", free" : ", another date"));
    const RecordNumber n = order[static_cast<std::size_t>(c.at)];
    std::vector<std::uint8_t> record(RegistryRecord::kDecl.record_size);
    transaction(dates[n - 1] + 1, 7).encode(record.data());
    std::vector<std::uint8_t> slot(2 * copy);
    for (std::uint32_t k = 0; k < 2; ++k) {
      internal::encode_copy(slot.data() + k * copy, copy,
                            c.free ? internal::kFree : internal::kLive, 1, 1000 + k, 0,
                            c.free ? nullptr : record.data());
    }
    std::vector<std::uint8_t> before(2 * copy);
    const std::uint64_t offset = internal::slot_offset(n, 2 * copy, internal::kSector / (2 * copy));
    {
      std::fstream f(dir.file("GROWTH__.DAT"), std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(static_cast<std::streamoff>(offset));
      f.read(reinterpret_cast<char*>(before.data()), static_cast<std::streamsize>(before.size()));
      f.seekp(static_cast<std::streamoff>(offset));
      f.write(reinterpret_cast<const char*>(slot.data()),
              static_cast<std::streamsize>(slot.size()));
    }
    ASSERT_EQ(a.registry.open(data::Sharing::kShared).code(), kOk);
    std::vector<RecordNumber> got;
    EXPECT_EQ(pass_until_halt(&got), kInvalidKeyFile);
    EXPECT_EQ(got, std::vector<RecordNumber>(order.begin(), order.begin() + c.at));
    // The slot as it was, and the keys (marked damaged by the halt) made anew.
    (void)a.registry.close();
    {
      std::fstream f(dir.file("GROWTH__.DAT"), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(offset));
      f.write(reinterpret_cast<const char*>(before.data()),
              static_cast<std::streamsize>(before.size()));
    }
    TestStation::rebuild_and_open(a.registry);
    (void)a.registry.close();
  }
}

TEST_P(KeyPassTest, APassOverNamesInNoOrderGivesThemInOrderBothWays) {
  // 1500 funds whose names share their first eight characters and repeat, in no order:
  // the name key's entries are longer than a word, so a pass through the work file sorts
  // them by the rest of the name, and funds of one name by record number, as the key
  // orders them (letters without case). A record the pass does not give in that order
  // would be read from its slot: the reads show it.
  TestStation::open_or_create(a.accounts);
  std::mt19937 rng(11);
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) {
    const auto k = static_cast<unsigned>(rng() % 400);
    names.push_back(std::string(k % 2 ? "Fund of " : "FUND OF ") + "the World " +
                    std::to_string(k));
    a.accounts.rec = fund(names.back(), "F" + std::to_string(i));
    ASSERT_EQ(a.accounts.add().code(), kOk);
  }
  std::vector<RecordNumber> want(names.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    want[i] = static_cast<RecordNumber>(i + 1);
  std::stable_sort(want.begin(), want.end(), [&](RecordNumber x, RecordNumber y) {
    return to_upper(names[x - 1]) < to_upper(names[y - 1]);
  });
  const std::size_t passes = internal::key_passes_started;
  for (const data::Direction way : {data::Direction::kForward, data::Direction::kBackward}) {
    std::vector<RecordNumber> got;
    const long reads = env.reads;
    (void)a.accounts.position(data::Start::key(AccountRecord::kAccountKey));
    for (Status st = a.accounts.next(way); st.ok(); st = a.accounts.next(way))
      got.push_back(a.accounts.current_record());
    EXPECT_EQ(got, want);
    // The records come from the pass in the order asked for, not each from its slot.
    EXPECT_LE(env.reads - reads, 100);
    a.accounts.file().read_ahead().drop();
    std::reverse(want.begin(), want.end());
  }
  // The small windows' passes go through the work file; a window of 4 MiB holds them all.
  EXPECT_EQ(internal::key_passes_started - passes,
            GetParam().window_bytes == internal::kWindowBytes ? 0u : 2u);
}

TEST_F(ReadAheadTest, RecordsInNoOrderALittleMoreThanAWindowHoldsArePassedOverTheFilesOnce) {
  // 3000 records in no order of their dates, and windows that hold 2100 of them: two
  // windows would each read the whole data file, so the pass reads it once, through its
  // work file, and reads less than the files twice over in all.
  expect_one_pass_reading_less_than_twice(2100, add_shuffled(a, 3000));
}

TEST_F(ReadAheadTest, RecordsMostlyInDateOrderWithSomeScatteredAreReadLessThanTwiceOver) {
  // 20000 records typed nearly in date order, one in twelve of them with a date anywhere
  // in the range, and windows of 1860: each window reads more than an eighth of the data
  // file, but less than a quarter. The windows alone would read the files about 2.3
  // times over; the pass through the work file starts and reads them less than twice.
  constexpr unsigned kCount = 20000;
  std::mt19937 rng(11);
  std::vector<DayNumber> dates;
  for (unsigned i = 0; i < kCount; ++i) {
    dates.push_back(static_cast<DayNumber>(
        10000 + (rng() % 12 == 0 ? rng() % (kCount / 40) : i / 40 + rng() % 3)));
  }
  ASSERT_EQ(a.registry.create().code(), kOk);
  const BulkResult added =
      bulk_add(env, a.registry, dates.size(), [&dates](std::size_t i, std::uint8_t* out) {
        transaction(dates[i], static_cast<double>(i + 1)).encode(out);
      });
  ASSERT_EQ(added.error, kOk);
  ASSERT_EQ(a.registry.close().code(), kOk);
  ASSERT_EQ(a.registry.open(data::Sharing::kShared).code(), kOk);
  expect_one_pass_reading_less_than_twice(1860, dates);
}

TEST_F(ReadAheadTest, ARebuildBeyondItsMemoryMergesSortedRunsIntoTheSameKeys) {
  // ACCOUNTS has two keys of different lengths; names repeat, abbreviations do not.
  TestStation::open_or_create(a.accounts);
  std::mt19937 rng(3);
  std::map<RecordNumber, std::pair<std::string, std::string>> funds;
  for (int i = 0; i < 600; ++i) {
    char abbrev[9];
    std::snprintf(abbrev, sizeof abbrev, "F%07u", static_cast<unsigned>(rng() % 10000000));
    const std::string name = "Fund " + std::to_string(rng() % 150);
    a.accounts.rec = fund(name, abbrev);
    if (a.accounts.add().ok()) funds[a.accounts.current_record()] = {name, abbrev};
  }
  for (RecordNumber n = 5; n <= 600; n += 7) {
    if (!a.accounts.read(n).ok()) continue;
    (void)a.accounts.erase();
    funds.erase(n);
  }
  (void)a.accounts.close();
  // A budget of 1 KiB: the 500-odd records (78 bytes of entries each, with their
  // sorting) go through some forty runs.
  const std::size_t budget = internal::rebuild_sort_budget;
  internal::rebuild_sort_budget = 1024;
  env.opened.clear();
  TestStation::rebuild_and_open(a.accounts);
  internal::rebuild_sort_budget = budget;
  EXPECT_TRUE(env.opened.contains(".IXS"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("ACCOUNTS.IXS")));

  // Each key holds every record once, in its order, with the values the record has.
  std::vector<std::pair<std::string, RecordNumber>> names, abbrevs;
  for (const auto& [n, f] : funds) {
    names.emplace_back(f.first, n);
    abbrevs.emplace_back(f.second, n);
  }
  std::sort(names.begin(), names.end());
  std::sort(abbrevs.begin(), abbrevs.end());
  for (const auto& [key, want] : {std::pair{AccountRecord::kAccountKey, names},
                                  std::pair{AccountRecord::kAbbrevKey, abbrevs}}) {
    (void)a.accounts.position(data::Start::key(key));
    std::size_t i = 0;
    for (; a.accounts.next().ok(); ++i) {
      ASSERT_LT(i, want.size());
      EXPECT_EQ(a.accounts.current_record(), want[i].second) << key << " " << i;
      const auto& f = funds.at(a.accounts.current_record());
      EXPECT_EQ(a.accounts.rec.name.clipped(), f.first);
      EXPECT_EQ(a.accounts.rec.abbreviation.view(), f.second);
    }
    EXPECT_EQ(i, want.size()) << key;
  }
  EXPECT_EQ(a.accounts.state().records, funds.size());
  // The file goes on as before: the freed slots are taken again, lowest first.
  a.accounts.rec = fund("Fund new", "NEW_____");
  (void)a.accounts.add();
  EXPECT_EQ(a.accounts.current_record(), 5u);
}

}  // namespace
}  // namespace kestrel::data
