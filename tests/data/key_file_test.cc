#include "data/key_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "data/error.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

using testing::TestDir;
using Entry = std::vector<std::uint8_t>;

constexpr std::uint32_t kRecord = 1000;

// Capacities as the format sets them: a leaf holds entries after its 16-byte head, an
// inner page a child after the head and then (separator, child) pairs.
int leaf_cap(std::size_t key_len) {
  return static_cast<int>((KeyFile::kPageSize - 16) / (key_len + 4));
}
int inner_cap(std::size_t key_len) {
  return static_cast<int>((KeyFile::kPageSize - 20) / (key_len + 8));
}

// The entry of key value v (big-endian in the first four bytes, the rest letters derived
// from v, so that v alone orders the keys) and record number rec.
Entry entry(std::size_t key_len, std::uint32_t v, std::uint32_t rec = kRecord) {
  Entry e(key_len + 4);
  for (std::size_t i = 0; i < key_len; ++i) {
    e[i] = i < 4 ? static_cast<std::uint8_t>(v >> (24 - 8 * i))
                 : static_cast<std::uint8_t>('A' + (v + i) % 26);
  }
  for (std::size_t i = 0; i < 4; ++i)
    e[key_len + i] = static_cast<std::uint8_t>(rec >> (24 - 8 * i));
  return e;
}

// n entries with key values 2, 6, 10, ...: room for new values on either side of each.
std::vector<Entry> spaced(std::size_t key_len, int n) {
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i)
    out.push_back(entry(key_len, 4 * static_cast<std::uint32_t>(i) + 2));
  return out;
}

std::uint32_t value_of(const Entry& e) {
  return std::uint32_t{e[0]} << 24 | std::uint32_t{e[1]} << 16 | std::uint32_t{e[2]} << 8 | e[3];
}

// Builds the file with pages filled to fill_percent, or as the service builds it for 0.
OsError build(const std::string& path, std::size_t key_len, const std::vector<Entry>& sorted,
              int fill_percent) {
  std::vector<std::uint8_t> flat;
  for (const Entry& e : sorted)
    flat.insert(flat.end(), e.begin(), e.end());
  KeyFile::Header h;
  h.signature = 0x5eed;
  h.file_id = 77;
  if (fill_percent == 0) return build_key_file(posix_env(), path, key_len, h, flat);
  return build_key_file(posix_env(), path, key_len, h, flat, fill_percent);
}

// Writes the changed pages and the header, as the service does at the end of a change.
void commit(KeyFile& kf) {
  kf.write_dirty(true);
  kf.write_dirty(false);
  kf.write_header();
}

// One change as the service makes it: the entry inserted or erased, and the pages written.
void change(KeyFile& kf, const Entry& e, bool insert) {
  if (insert) {
    kf.insert(e.data());
  } else {
    kf.erase(e.data());
  }
  commit(kf);
}

void reopen(KeyFile& kf) {
  kf.close();
  int os = 0;
  ASSERT_EQ(kf.open(&os), kOk) << os;
}

// The file holds exactly `want`: stepping from the first entry forwards and from the last
// one backwards meets every entry in order, and each is found from the root.
void expect_entries(KeyFile& kf, const std::vector<Entry>& want) {
  KeyFile::Cursor c;
  const Entry low(kf.entry_length(), 0);
  if (want.empty()) {
    EXPECT_FALSE(kf.first_at_or_after(low.data(), c));
    return;
  }
  ASSERT_TRUE(kf.first_at_or_after(low.data(), c));
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(c.entry, want[i]) << "forwards, entry " << i;
    ASSERT_EQ(kf.step(c, true), i + 1 < want.size()) << "forwards after entry " << i;
  }
  ASSERT_TRUE(kf.first_at_or_after(want.back().data(), c));
  for (std::size_t i = want.size(); i-- > 0;) {
    ASSERT_EQ(c.entry, want[i]) << "backwards, entry " << i;
    ASSERT_EQ(kf.step(c, false), i > 0) << "backwards after entry " << i;
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(kf.first_at_or_after(want[i].data(), c)) << "entry " << i;
    ASSERT_EQ(c.entry, want[i]) << "found from the root, entry " << i;
  }
}

// One entry of every leaf, walking the leaves in order.
std::vector<Entry> first_of_each_leaf(KeyFile& kf) {
  std::vector<Entry> out;
  KeyFile::Cursor c;
  const Entry low(kf.entry_length(), 0);
  std::uint32_t leaf = 0;
  for (bool more = kf.first_at_or_after(low.data(), c); more; more = kf.step(c, true)) {
    if (c.page != leaf) out.push_back(c.entry);
    leaf = c.page;
  }
  return out;
}

// A built tree's shape: entries for `roots` full two-level trees (a full inner page over
// full leaves), then `leaves` full leaves, then `extra` entries (may be negative).
struct Shape {
  const char* name;
  int roots;
  int leaves;
  int extra;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.name;
}

constexpr Shape kShapes[] = {
    {"OneLeaf", 0, 1, 0},  {"OneLeafPlus1", 0, 1, 1},  {"FullRootMinus1", 1, 0, -1},
    {"FullRoot", 1, 0, 0}, {"FullRootPlus1", 1, 0, 1}, {"TwoInnerLevels", 2, 0, 0},
};

// 30: a fund name (34-byte entries); 4: a date; 8: an abbreviation.
constexpr std::size_t kKeyLengths[] = {30, 4, 8};

// 100: pages filled to capacity, as earlier versions built them; 0: build's default.
constexpr int kFills[] = {100, 0};

using Case = std::tuple<std::size_t, Shape, int>;

class KeyFileBuilt : public ::testing::TestWithParam<Case> {
 protected:
  TestDir dir;
};

// Inserts into a built tree at the start, the middle, the end and into every leaf, then
// erases; the entries stay in order and survive closing and reopening.
TEST_P(KeyFileBuilt, InsertsAndErasesKeepEveryEntryInOrder) {
  const auto [key_len, shape, fill] = GetParam();
  const int per_leaf = leaf_cap(key_len);
  const int n = (shape.roots * (inner_cap(key_len) + 1) + shape.leaves) * per_leaf + shape.extra;
  const std::string path = dir.file("TEST.IX1");
  const std::vector<Entry> built = spaced(key_len, n);
  ASSERT_TRUE(build(path, key_len, built, fill).ok());
  std::vector<Entry> want = built;
  KeyFile kf(posix_env(), path, key_len, "TEST");
  int os = 0;
  ASSERT_EQ(kf.open(&os), kOk);
  ASSERT_NO_FATAL_FAILURE(expect_entries(kf, want));

  std::vector<Entry> added;
  for (const Entry& e : first_of_each_leaf(kf))
    added.push_back(entry(key_len, value_of(e) + 1));  // into that leaf, after its first
  const std::uint32_t last = value_of(want.back());
  const std::uint32_t middle = value_of(want[want.size() / 2]);
  added.push_back(entry(key_len, 0));                    // before every entry
  added.push_back(entry(key_len, 2, kRecord - 1));       // equal key, before the first
  added.push_back(entry(key_len, middle, kRecord + 1));  // equal key, after it
  added.push_back(entry(key_len, middle + 3));           // just before the next one
  for (int i = 0; i <= per_leaf; ++i)                    // appends past a whole leaf
    added.push_back(entry(key_len, last + 2 + 2 * static_cast<std::uint32_t>(i)));
  for (const Entry& e : added)
    change(kf, e, true);
  change(kf, built[built.size() / 3], true);  // already there: no change
  want.insert(want.end(), added.begin(), added.end());
  std::sort(want.begin(), want.end());
  ASSERT_NO_FATAL_FAILURE(expect_entries(kf, want));
  ASSERT_NO_FATAL_FAILURE(reopen(kf));
  ASSERT_NO_FATAL_FAILURE(expect_entries(kf, want));

  // Erase what was added, every fifth entry that was built, and one that is absent.
  std::vector<Entry> gone = added;
  for (std::size_t i = 0; i < built.size(); i += 5)
    gone.push_back(built[i]);
  for (const Entry& e : gone)
    change(kf, e, false);
  change(kf, entry(key_len, last + 1), false);
  std::sort(gone.begin(), gone.end());
  std::erase_if(want,
                [&](const Entry& e) { return std::binary_search(gone.begin(), gone.end(), e); });
  ASSERT_NO_FATAL_FAILURE(expect_entries(kf, want));
  ASSERT_NO_FATAL_FAILURE(reopen(kf));
  ASSERT_NO_FATAL_FAILURE(expect_entries(kf, want));
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const auto& [key_len, shape, fill] = info.param;
  return "Key" + std::to_string(key_len) + "_" + shape.name +
         (fill == 0 ? std::string("_Default") : "_Fill" + std::to_string(fill));
}

INSTANTIATE_TEST_SUITE_P(Shapes, KeyFileBuilt,
                         ::testing::Combine(::testing::ValuesIn(kKeyLengths),
                                            ::testing::ValuesIn(kShapes),
                                            ::testing::ValuesIn(kFills)),
                         case_name);

TEST(KeyFile, BuildLeavesRoomInEveryLeaf) {
  TestDir dir;
  const std::string path = dir.file("TEST.IX1");
  for (std::size_t key_len : kKeyLengths) {
    SCOPED_TRACE(key_len);
    const std::vector<Entry> want =
        spaced(key_len, 2 * leaf_cap(key_len) * (inner_cap(key_len) + 1));
    ASSERT_TRUE(build(path, key_len, want, 0).ok());
    KeyFile kf(posix_env(), path, key_len, "TEST");
    int os = 0;
    ASSERT_EQ(kf.open(&os), kOk);
    const std::uint32_t pages = kf.header().page_count;
    // A few new entries in every leaf and one after the last split no page.
    const std::vector<Entry> firsts = first_of_each_leaf(kf);
    for (const Entry& e : firsts) {
      for (std::uint32_t d = 1; d <= 3; ++d)
        change(kf, entry(key_len, value_of(e) + d), true);
    }
    change(kf, entry(key_len, value_of(want.back()) + 2), true);
    EXPECT_EQ(kf.header().page_count, pages);
  }
}

// Ascending appends split the last leaf unevenly, leaving the pages behind nearly full,
// whether the last leaf came from inserts or from a build that filled it.
TEST(KeyFile, AppendsKeepTheLeavesBehindFull) {
  struct Start {
    const char* name;
    int built_leaves;
    int fill_percent;
  };
  for (const Start start :
       {Start{"empty", 0, 100}, Start{"full leaves", 2, 100}, Start{"default build", 2, 0}}) {
    for (std::size_t key_len : kKeyLengths) {
      SCOPED_TRACE(std::string(start.name) + ", key length " + std::to_string(key_len));
      TestDir dir;
      const std::string path = dir.file("TEST.IX1");
      const int per_leaf = leaf_cap(key_len);
      std::vector<Entry> want = spaced(key_len, start.built_leaves * per_leaf);
      ASSERT_TRUE(build(path, key_len, want, start.fill_percent).ok());
      KeyFile kf(posix_env(), path, key_len, "TEST");
      int os = 0;
      ASSERT_EQ(kf.open(&os), kOk);
      const std::uint32_t pages = kf.header().page_count;
      const int appended = 5 * per_leaf;
      for (int i = 0; i < appended; ++i) {
        want.push_back(entry(key_len, 4 * static_cast<std::uint32_t>(want.size()) + 2));
        change(kf, want.back(), true);
      }
      // At least per_leaf - 1 entries stay behind at each split: the new leaves, the one
      // left partly filled and a new root.
      EXPECT_LE(kf.header().page_count,
                pages + static_cast<std::uint32_t>(appended / (per_leaf - 1)) + 2);
      ASSERT_NO_FATAL_FAILURE(expect_entries(kf, want));
      ASSERT_NO_FATAL_FAILURE(reopen(kf));
      ASSERT_NO_FATAL_FAILURE(expect_entries(kf, want));
    }
  }
}

}  // namespace
}  // namespace kestrel::data
