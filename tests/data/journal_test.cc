// The change journal on its own: a change of two key files cut short at every write it
// makes, then repaired by another station, leaves the keys with all of it or none.
#include "data/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/error.h"
#include "data/fault_env.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

using testing::FaultEnv;
using testing::TestDir;

constexpr std::uint64_t kFileId = 5;
constexpr std::uint64_t kCounter = 100;

std::vector<std::uint8_t> entry(std::uint8_t v) {
  return {v, v, v, v, 0, 0, 0, 1};  // key value vvvv, record 1
}

struct JournalFixture {
  JournalFixture() {
    KeyFile::Header h;
    h.file_id = kFileId;
    h.counter = kCounter;
    for (const char* key : {"T.IX1", "T.IX2"}) {
      if (!build_key_file(env, dir.file(key), 4, h, {}).ok()) std::abort();
    }
  }
  ChangeJournal::Keys open_keys() {
    ChangeJournal::Keys keys;
    for (const char* key : {"T.IX1", "T.IX2"}) {
      keys.push_back(std::make_unique<KeyFile>(env, dir.file(key), 4, "T.DAT"));
      int os = 0;
      if (keys.back()->open(&os) != kOk) std::abort();
    }
    return keys;
  }
  // One change: an entry into each key file and a record, written through the journal.
  void change() {
    ChangeJournal::Keys keys = open_keys();
    ChangeJournal journal(env, name);
    journal.open(dir.file("T.IXJ"));
    journal.begin(*keys[0]);
    keys[0]->insert(entry(1).data());
    keys[1]->insert(entry(2).data());
    const FileState after{kFileId, kCounter, 1, 1, 0};
    journal.commit(keys, {after, 1, 1}, [&] {
      const int fd = env.open(dir.file("T.DAT"), false, nullptr);
      const std::uint8_t byte = 'L';
      (void)env.pwrite(fd, &byte, 1, 0);
      env.close(fd);
    });
  }
  // The change, with the process dying at its write number `at` (nothing from there on
  // reaches the files; 0: it runs to its end). The writes it made, or would have made.
  long change_cut_at(long at) {
    const int fd = env.open(dir.file("T.DAT"), true, nullptr);
    env.close(fd);
    const long before = env.writes;
    env.crash_at_write = at == 0 ? 0 : before + at;
    change();
    env.crashed = false;
    env.crash_at_write = 0;
    return env.writes - before;
  }
  bool record_landed() {
    const int fd = env.open(dir.file("T.DAT"), false, nullptr);
    std::uint8_t byte = 0;
    std::size_t got = 0;
    (void)env.pread(fd, &byte, 1, 0, &got);
    env.close(fd);
    return got == 1 && byte == 'L';
  }

  TestDir dir;
  FaultEnv env;
  std::string name = "T.DAT";
};

bool holds(KeyFile& kf, const std::vector<std::uint8_t>& e) {
  KeyFile::Cursor c;
  return kf.first_at_or_after(e.data(), c) && c.entry == e;
}

TEST(ChangeJournal, AChangeCutShortAtAnyWriteIsRepairedToAllOfItOrNone) {
  const long total = JournalFixture().change_cut_at(0);
  ASSERT_GE(total, 6);
  for (long at = 1; at <= total; ++at) {
    SCOPED_TRACE(at);
    JournalFixture f;
    (void)f.change_cut_at(at);
    // Another station: it finds the busy mark and repairs the change from the journal.
    ChangeJournal::Keys keys = f.open_keys();
    if (keys[0]->header().busy == KeyFile::kChanging) {
      ChangeJournal journal(f.env, f.name);
      journal.open(f.dir.file("T.IXJ"));
      ASSERT_TRUE(journal.repair(keys, kFileId, [&](RecordNumber slot, std::uint32_t seq) {
        EXPECT_EQ(slot, 1u);
        EXPECT_EQ(seq, 1u);
        return f.record_landed();
      }));
      keys = f.open_keys();
    }
    const bool landed = f.record_landed();
    EXPECT_EQ(keys[0]->header().busy, KeyFile::kIdle);
    EXPECT_EQ(holds(*keys[0], entry(1)), landed);
    EXPECT_EQ(holds(*keys[1], entry(2)), landed);
    for (const auto& k : keys)
      EXPECT_EQ(k->header().counter, landed ? kCounter + 1 : kCounter);
    EXPECT_EQ(keys[0]->header().live_count, landed ? 1u : 0u);
  }
}

TEST(ChangeJournal, AJournalOfAnotherChangeIsNeverReplayed) {
  struct ForeignCase {
    const char* what;
    std::uint64_t file_id;
    void (*spoil)(JournalFixture&);
  };
  const ForeignCase cases[] = {
      {"another data file", kFileId + 1, [](JournalFixture&) {}},
      {"torn", kFileId,
       [](JournalFixture& f) {
         const int fd = f.env.open(f.dir.file("T.IXJ"), false, nullptr);
         const std::uint8_t byte = 0xEE;
         (void)f.env.pwrite(fd, &byte, 1, 60);
         f.env.close(fd);
       }},
      {"empty", kFileId,
       [](JournalFixture& f) {
         const int fd = f.env.open(f.dir.file("T.IXJ"), false, nullptr);
         (void)f.env.truncate(fd, 0);
         f.env.close(fd);
       }},
  };
  const long total = JournalFixture().change_cut_at(0);
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Cut short at its record: the first write after which the change is found busy.
    JournalFixture f;
    for (long at = 1; at <= total; ++at) {
      JournalFixture probe;
      (void)probe.change_cut_at(at);
      if (probe.open_keys()[0]->header().busy == KeyFile::kChanging) {
        (void)f.change_cut_at(at);
        break;
      }
    }
    c.spoil(f);
    ChangeJournal::Keys keys = f.open_keys();
    ASSERT_EQ(keys[0]->header().busy, KeyFile::kChanging);
    ChangeJournal journal(f.env, f.name);
    journal.open(f.dir.file("T.IXJ"));
    EXPECT_FALSE(journal.repair(keys, c.file_id, [](RecordNumber, std::uint32_t) { return true; }));
  }
}

}  // namespace
}  // namespace kestrel::data
