// The key-order window on its own: the entries of a real key file over slots held in
// memory, read through a source that counts its reads.
#include "data/key_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/error.h"
#include "data/key_entry.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

using namespace internal;
using testing::TestDir;

constexpr FieldDecl kFields[] = {{"NAME", FieldType::kString, 0, 8}};
constexpr KeyDecl kKeys[] = {{"NAME", 0, true, false}};
constexpr FileDecl kDecl{"TEST", "T", 8, kFields, kKeys};

std::vector<std::uint8_t> name_record(const std::string& name) {
  std::vector<std::uint8_t> r(8, ' ');
  std::copy(name.begin(), name.end(), r.begin());
  return r;
}

// Slots in memory, written as the service writes them (copy 0 of each).
class MemorySlots : public SlotSource {
 public:
  explicit MemorySlots(const SlotGeometry& g) : g_(g) {}

  void put(RecordNumber n, const std::string& name, std::uint8_t state = kLive,
           std::uint32_t seq = 1) {
    const std::uint64_t at = g_.offset(n) - kSlotsStart;
    if (bytes_.size() < at + g_.slot_size) bytes_.resize(at + g_.slot_size, 0);
    const auto rec = name_record(name);
    encode_copy(bytes_.data() + at, g_.copy_size, state, 1, seq, 0, rec.data());
  }
  void tear(RecordNumber n) { bytes_[g_.offset(n) - kSlotsStart + 13] ^= 1; }
  void cut(RecordNumber n) { bytes_.resize(g_.offset(n) - kSlotsStart + g_.slot_size / 2); }

  const std::uint8_t* sector(std::uint64_t s, std::size_t* len) override {
    ++singles;
    *len = s * kSector >= bytes_.size()
               ? 0
               : std::min<std::size_t>(kSector, bytes_.size() - s * kSector);
    scratch_.assign(kSector, 0);
    std::memcpy(scratch_.data(), bytes_.data() + std::min<std::size_t>(s * kSector, bytes_.size()),
                *len);
    return scratch_.data();
  }
  std::size_t read_sectors(std::uint64_t from, std::uint64_t to, std::uint8_t* out) override {
    ++runs;
    const std::size_t start = std::min<std::size_t>(from * kSector, bytes_.size());
    const std::size_t got = std::min<std::size_t>((to - from) * kSector, bytes_.size() - start);
    std::memcpy(out, bytes_.data() + start, got);
    return got;
  }
  // Never asked: no pass over these few records goes through a work file.
  void scan(std::uint32_t /*count*/, const SlotVisit& /*visit*/) override { ADD_FAILURE(); }

  int singles = 0;
  int runs = 0;

 private:
  const SlotGeometry& g_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> scratch_;
};

// Slots in memory, a key file over (name, record) entries, and the window reading them.
struct WindowFixture {
  void keys(const std::vector<std::pair<std::string, RecordNumber>>& items) {
    std::vector<std::vector<std::uint8_t>> entries;
    for (const auto& [name, n] : items) {
      std::vector<std::uint8_t> e(12);
      make_entry(kDecl, 0, name_record(name).data(), n, e.data());
      entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end());
    std::vector<std::uint8_t> flat;
    for (const auto& e : entries)
      flat.insert(flat.end(), e.begin(), e.end());
    ASSERT_TRUE(build_key_file(posix_env(), dir.file("T.IX1"), 8, {}, flat).ok());
    int os = 0;
    ASSERT_EQ(key_file.open(&os), kOk);
  }
  // Fills the window from the first entry (forwards) or the last (backwards).
  void fill_from_end(bool forward, std::uint32_t slot_count) {
    const std::vector<std::uint8_t> edge(12, forward ? 0x00 : 0xFF);
    const bool found = forward ? key_file.first_at_or_after(edge.data(), cursor)
                               : key_file.last_before(edge.data(), cursor);
    window.fill(source(slot_count), found ? &cursor : nullptr, forward);
  }
  // Fills it again from the entry after the last one handed out, as a pass does.
  void fill_after(std::uint32_t slot_count) {
    window.taken_cursor(12, &cursor);
    const bool found = key_file.step(cursor, true);
    window.fill(source(slot_count), found ? &cursor : nullptr, true);
  }
  KeyWindow::Source source(std::uint32_t slot_count) {
    return {kDecl, 0, key_file, geometry, slot_count, slots, slot_count, 0, posix_env()};
  }
  KeyWindow::Take take(KeyWindow::Item* item, bool forward = true) {
    return window.take(forward, 12, 8, item);
  }

  TestDir dir;
  SlotGeometry geometry{8};
  MemorySlots slots{geometry};
  KeyFile key_file{posix_env(), dir.file("T.IX1"), 8, "T.DAT"};
  KeyFile::Cursor cursor;
  KeyWindow window;
};

std::string name_of(const KeyWindow::Item& item) {
  return {reinterpret_cast<const char*>(item.record), 8};
}

// Each window takes twice what the one before took; one that would read about the whole
// file takes at once as many as it may.
TEST(KeyWindow, HandsOutEveryRecordInKeyOrderFromWindowsThatGrow) {
  struct GrowthCase {
    RecordNumber count;
    std::vector<std::size_t> fills;  // records each window handed out
  };
  const GrowthCase cases[] = {
      {1000, {16, 32, 64, 128, 256, 504}}, {60, {16, 44}},  // 32 of 60 records read half the file
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(c.count);
    // Key order runs against file order: record n is named so that it sorts before n - 1.
    WindowFixture f;
    std::vector<std::pair<std::string, RecordNumber>> items;
    for (RecordNumber n = 1; n <= c.count; ++n) {
      const std::string name = "N" + std::to_string(10000 - n);
      items.emplace_back(name, n);
      f.slots.put(n, name, kLive, n + 7);
    }
    f.keys(items);
    f.fill_from_end(true, c.count);
    std::vector<RecordNumber> seen;
    std::vector<std::size_t> fills;
    KeyWindow::Item item;
    std::size_t in_window = 0;
    for (;;) {
      const KeyWindow::Take t = f.take(&item);
      if (t == KeyWindow::Take::kEnd) break;
      if (t == KeyWindow::Take::kNone) {
        fills.push_back(in_window);
        in_window = 0;
        f.fill_after(c.count);
        continue;
      }
      ASSERT_EQ(item.damage, 0);
      ASSERT_EQ(name_of(item), "N" + std::to_string(10000 - item.n) + "   ");
      ASSERT_EQ(item.seq, item.n + 7);
      seen.push_back(item.n);
      ++in_window;
    }
    fills.push_back(in_window);
    std::vector<RecordNumber> expected;
    for (RecordNumber n = c.count; n >= 1; --n)
      expected.push_back(n);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(fills, c.fills);
    // The other direction is not read ahead.
    f.fill_from_end(true, c.count);
    EXPECT_EQ(f.take(&item, false), KeyWindow::Take::kNone);
  }
}

TEST(KeyWindow, AKeyWithoutEntriesHasNothingToHandOut) {
  for (const bool forward : {true, false}) {
    WindowFixture f;
    f.keys({});
    f.fill_from_end(forward, 0);
    KeyWindow::Item item;
    EXPECT_EQ(f.take(&item, forward), KeyWindow::Take::kNone);
  }
}

// Damage met by the second of three entries is handed out when the pass reaches it; the
// first record comes as it is.
TEST(KeyWindow, DamageIsHandedOutAtItsEntry) {
  struct DamageCase {
    const char* what;
    RecordNumber bad;  // the record the middle entry names
    void (*spoil)(MemorySlots&);
    int code;
  };
  const DamageCase cases[] = {
      {"record 0", 0, [](MemorySlots&) {}, kInvalidKeyFile},
      {"past the last slot", 9, [](MemorySlots&) {}, kInvalidKeyFile},
      {"a free slot", 2, [](MemorySlots& s) { s.put(2, "BBB", kFree); }, kInvalidKeyFile},
      {"another key value", 2, [](MemorySlots& s) { s.put(2, "ZZZ"); }, kInvalidKeyFile},
      {"a torn slot", 2, [](MemorySlots& s) { s.tear(2); }, kInvalidDataFile},
      {"a file cut short", 3, [](MemorySlots& s) { s.cut(3); }, kInvalidDataFile},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    WindowFixture f;
    f.slots.put(1, "AAA");
    f.slots.put(2, "BBB");
    f.slots.put(3, "BBB");
    f.slots.put(4, "CCC");
    c.spoil(f.slots);
    f.keys({{"AAA", 1}, {"BBB", c.bad}, {"CCC", 4}});
    f.fill_from_end(true, 4);
    KeyWindow::Item item;
    ASSERT_EQ(f.take(&item), KeyWindow::Take::kRecord);
    EXPECT_EQ(item.damage, 0);
    EXPECT_EQ(item.n, 1u);
    ASSERT_EQ(f.take(&item), KeyWindow::Take::kRecord);
    EXPECT_EQ(item.damage, c.code);
  }
}

// Windows of more than a thousand entries over records nearly in file order (neighbours
// swapped): every record in key order. With a damaged key file that also names a record
// of such a window under another key value, the pass gives every record before that
// entry and then its damage.
TEST(KeyWindow, LongWindowsOverRecordsNearlyInFileOrderGiveKeyOrderAndTheirDamage) {
  constexpr RecordNumber kCount = 5000;
  const auto name = [](RecordNumber rank) { return "N" + std::to_string(100000 + rank); };
  for (const bool named_twice : {false, true}) {
    SCOPED_TRACE(named_twice ? "a record named twice" : "sound");
    WindowFixture f;
    std::vector<std::pair<std::string, RecordNumber>> items;
    for (RecordNumber n = 1; n <= kCount; ++n) {
      items.emplace_back(name(n ^ 1), n);
      f.slots.put(n, items.back().first);
    }
    auto sorted = items;
    std::sort(sorted.begin(), sorted.end());
    // Sorts just after rank 2500, in the window of ranks 2033 to 4080, as record 2600.
    if (named_twice) items.emplace_back(name(2500) + "Z", 2600);
    f.keys(items);
    f.fill_from_end(true, kCount);
    std::vector<RecordNumber> seen;
    int damage = 0;
    KeyWindow::Item item;
    for (;;) {
      const KeyWindow::Take t = f.take(&item);
      if (t == KeyWindow::Take::kEnd) break;
      if (t == KeyWindow::Take::kNone) {
        f.fill_after(kCount);
        continue;
      }
      if (item.damage != 0) {
        damage = item.damage;
        break;
      }
      ASSERT_EQ(name_of(item), name(item.n ^ 1) + " ");
      seen.push_back(item.n);
    }
    std::vector<RecordNumber> expected;
    for (const auto& [key, n] : sorted) {
      if (!named_twice || key < name(2500) + "Z") expected.push_back(n);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(damage, named_twice ? kInvalidKeyFile : 0);
  }
}

// Slots that lie close together share one read; those far apart are read a sector
// alone, through the source's sector cache.
TEST(KeyWindow, ReadsNeighbouringSectorsAtOnceAndDistantOnesAlone) {
  struct ReadCase {
    RecordNumber step;  // from one record of the window to the next (10 slots a sector)
    int runs;
    int singles;
  };
  for (const ReadCase& c : {ReadCase{1, 1, 0}, ReadCase{10, 1, 0}, ReadCase{10 * 20, 0, 16}}) {
    SCOPED_TRACE(c.step);
    WindowFixture f;
    ASSERT_EQ(f.geometry.per_sector, 10u);
    std::vector<std::pair<std::string, RecordNumber>> items;
    for (RecordNumber i = 0; i < 16; ++i) {
      items.emplace_back("R" + std::to_string(100 + i), 1 + i * c.step);
      f.slots.put(items.back().second, items.back().first);
    }
    f.keys(items);
    f.fill_from_end(true, items.back().second);
    EXPECT_EQ(f.slots.runs, c.runs);
    EXPECT_EQ(f.slots.singles, c.singles);
    KeyWindow::Item item;
    for (const auto& [name, n] : items) {
      ASSERT_EQ(f.take(&item), KeyWindow::Take::kRecord);
      EXPECT_EQ(item.damage, 0);
      EXPECT_EQ(item.n, n);
    }
  }
}

}  // namespace
}  // namespace kestrel::data
