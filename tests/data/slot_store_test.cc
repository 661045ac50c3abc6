// The slot store on its own: slots of a real file, written and read through its caches.
#include "data/slot_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/error.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

using namespace internal;
using testing::TestDir;

// A file of 8-byte records (10 slots to a sector) and its store.
struct StoreFixture {
  StoreFixture() {
    fd = posix_env().open(dir.file("T.DAT"), true, nullptr);
    if (fd < 0) std::abort();
  }
  ~StoreFixture() { posix_env().close(fd); }

  // Adds or rewrites record n holding `text` as the service does.
  SlotStore::Write write(RecordNumber n, const char* text, bool new_generation = false) {
    std::uint8_t rec[8] = {};
    std::memcpy(rec, text, std::min<std::size_t>(8, std::strlen(text)));
    if (n > slot_count) {
      store.preallocate(geometry.offset(n) + geometry.slot_size);
      slot_count = n;
    }
    SlotStore::Write w = store.prepare(n, kLive, 0, rec, new_generation);
    store.put(w);
    return w;
  }
  std::string read(RecordNumber n, bool fresh) {
    SlotCopy v;
    if (!store.read(n, &v, fresh)) return "(none)";
    return std::string(reinterpret_cast<const char*>(v.record), 3);
  }
  void spoil(std::uint64_t offset, std::uint8_t byte) {
    ASSERT_TRUE(posix_env().pwrite(fd, &byte, 1, offset).ok());
  }

  TestDir dir;
  SlotGeometry geometry{8};
  int fd = -1;
  std::uint32_t slot_count = 0;
  std::string name = "T.DAT";
  SlotStore store{posix_env(), geometry, fd, slot_count, name};
};

TEST(SlotStore, AWriteGoesToTheOlderCopyAndTheNewestIntactCopyCounts) {
  StoreFixture f;
  const SlotStore::Write a = f.write(3, "AAA", true);
  const SlotStore::Write b = f.write(3, "BBB");
  const SlotStore::Write c = f.write(3, "CCC");
  EXPECT_EQ(a.offset, f.geometry.offset(3));
  EXPECT_EQ(b.offset, f.geometry.offset(3) + f.geometry.copy_size);
  EXPECT_EQ(c.offset, a.offset);
  EXPECT_EQ((std::vector<std::uint32_t>{a.seq, b.seq, c.seq}),
            (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ((std::vector<std::uint32_t>{a.generation, b.generation, c.generation}),
            (std::vector<std::uint32_t>{1, 1, 1}));
  EXPECT_EQ(f.read(3, true), "CCC");
  // The newest copy torn (a write cut short): the one before it counts.
  f.spoil(c.offset + 13, 'X');
  EXPECT_EQ(f.read(3, true), "BBB");
  // A new record in the slot is a new generation.
  EXPECT_EQ(f.write(3, "DDD", true).generation, 2u);
}

TEST(SlotStore, CachedBlocksAndSectorsFollowTheWritesMadeThroughIt) {
  StoreFixture f;
  f.write(1, "AAA", true);
  f.write(25, "BBB", true);
  EXPECT_EQ(f.read(1, false), "AAA");  // reads block 0 into the arena
  std::size_t len = 0;
  (void)f.store.sector(2, &len);  // record 25's sector into the sector cache
  f.write(1, "CCC");
  f.write(25, "DDD");
  EXPECT_EQ(f.read(1, false), "CCC");
  const std::uint8_t* s = f.store.sector(2, &len);
  SlotCopy v;
  ASSERT_TRUE(decode_slot(s + f.geometry.in_sector(25), f.geometry.copy_size, &v));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.record), 3), "DDD");
  // Another station's write is seen only once the caches are dropped.
  SlotStore other{posix_env(), f.geometry, f.fd, f.slot_count, f.name};
  std::uint8_t rec[8] = {'E', 'E', 'E'};
  other.put(other.prepare(1, kLive, 0, rec, false));
  EXPECT_EQ(f.read(1, false), "CCC");
  EXPECT_EQ(f.read(1, true), "EEE");
  f.store.drop();
  EXPECT_EQ(f.read(1, false), "EEE");
}

TEST(SlotStore, DamageAndAFileCutShortHalt) {
  struct DamageCase {
    const char* what;
    bool fresh;
    void (*spoil)(StoreFixture&);
  };
  const DamageCase cases[] = {
      {"both copies torn, fresh", true,
       [](StoreFixture& f) {
         f.spoil(f.geometry.offset(2) + 13, 'X');
         f.spoil(f.geometry.offset(2) + f.geometry.copy_size + 13, 'X');
       }},
      {"both copies torn, cached", false,
       [](StoreFixture& f) {
         f.spoil(f.geometry.offset(2) + 13, 'X');
         f.spoil(f.geometry.offset(2) + f.geometry.copy_size + 13, 'X');
       }},
      {"cut short, fresh", true,
       [](StoreFixture& f) {
         ASSERT_TRUE(posix_env().truncate(f.fd, f.geometry.offset(2) + 10).ok());
       }},
      {"cut short, cached", false,
       [](StoreFixture& f) {
         ASSERT_TRUE(posix_env().truncate(f.fd, f.geometry.offset(2) + 10).ok());
       }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    StoreFixture f;
    f.write(1, "AAA", true);
    f.write(2, "BBB", true);
    f.write(2, "CCC");
    c.spoil(f);
    f.store.forget();
    try {
      (void)f.read(2, c.fresh);
      ADD_FAILURE() << "no halt";
    } catch (const Halt& h) {
      EXPECT_EQ(h.code(), kInvalidDataFile);
      EXPECT_EQ(h.where(), "T.DAT");
    }
    EXPECT_EQ(f.read(3, c.fresh), "(none)");  // past the last slot: nothing, no halt
  }
}

TEST(SlotStore, ALiveRecordIsNeverWrittenOverABrokenSlotUnlessItIsANewOne) {
  StoreFixture f;
  f.write(1, "AAA", true);
  f.spoil(f.geometry.offset(1) + 13, 'X');  // the only written copy torn
  EXPECT_THROW((void)f.write(1, "BBB"), Halt);
  EXPECT_EQ(f.write(1, "CCC", true).seq, 1u);  // a new record: the torn slot is free
  EXPECT_EQ(f.read(1, true), "CCC");
}

TEST(SlotStore, TheMemoryItHoldsIsBoundedWhateverTheFileSize) {
  StoreFixture f;
  // More blocks than the arena keeps.
  const auto count = static_cast<RecordNumber>((kBlockLimit + 200) * kBlockSectors * 10);
  f.store.preallocate(f.geometry.offset(count) + f.geometry.slot_size);
  f.slot_count = count;
  for (RecordNumber n = 1; n <= count; n += 10 * kBlockSectors)
    (void)f.store.live(n);
  std::size_t len = 0;
  for (std::uint64_t s = 0; s < 2 * kSectorCache; s += 7)
    (void)f.store.sector(s, &len);
  EXPECT_LE(f.store.bytes(), kBlockLimit * kBlockBytes + kSectorCache * kSector);
  EXPECT_GT(f.store.bytes(), kSectorCache * kSector);
  f.store.drop();
  EXPECT_EQ(f.store.bytes(), kSectorCache * kSector);
}

}  // namespace
}  // namespace kestrel::data
