/*
 * Keeps one key's tree in memory as checked, cached pages, and changes it there before anything is
 * written. insert and erase find their leaf with descend, alter pages fetched by page() or made by
 * new_page(), and pass each altered one to write_page(), which sets its checksum and lists it as
 * dirty. The bytes reach the file when the owner calls write_dirty() and write_header(), so it can
 * take the images from dirty_pages() first. header_ describes the tree in memory and disk_header_
 * the file as last read or written; the latter's page count tells appended pages from older ones.
 */
#include "data/key_file.h"

#include <algorithm>
#include <cstring>

#include "data/bytes.h"
#include "data/crc32c.h"
#include "data/error.h"
#include "data/key_page.h"

namespace kestrel::data {

using namespace key_page;

namespace {

constexpr std::size_t kCacheLimit = 1024;  // pages kept per key file: 4 MiB

}  // namespace

// An inner page starts with a four-byte child number, and each separator after it carries another,
// hence the two extra fours. A key of 4 bytes thus gives leaf entries of 8 bytes and inner pairs
// of 12.
KeyFile::KeyFile(Env& env, std::string path, std::size_t key_length, std::string where)
    : env_(env),
      path_(std::move(path)),
      where_(std::move(where)),
      key_len_(key_length),
      entry_len_(key_length + 4),
      leaf_capacity_(static_cast<int>((kPageSize - kPayload) / entry_len_)),
      inner_capacity_(static_cast<int>((kPageSize - kPayload - 4) / (entry_len_ + 4))) {}

KeyFile::~KeyFile() {
  close();
}

// Clears and fills a whole page, so the buffer must hold kPageSize bytes even when the caller
// needs just the header. The checksum at 76 covers the 76 bytes before it and ends the 80 bytes of
// kHeaderBytes; a new field has to lie within that range to be protected.
void KeyFile::encode_header(const Header& h, std::size_t key_length, std::uint8_t* page) {
  std::memset(page, 0, kPageSize);
  std::memcpy(page, kMagic, 8);
  put32(page + 8, kVersion);
  put32(page + 12, kPageSize);
  put32(page + 16, static_cast<std::uint32_t>(key_length));
  put64(page + 24, h.signature);
  put64(page + 32, h.file_id);
  put64(page + 40, h.counter);
  put32(page + 48, h.clean ? 1 : 0);
  put32(page + 52, h.root);
  put32(page + 56, h.page_count);
  put32(page + 60, h.busy);
  put32(page + 64, h.slot_count);
  put32(page + 68, h.live_count);
  put32(page + 72, h.free_head);
  put32(page + 76, crc32c(page, 76));
}

namespace {

// Needs kHeaderBytes readable bytes at page0. Root 0 passes as the empty tree, since page 0 is the
// header itself; a root equal to page_count fails, as pages are numbered from 0. Version, page
// size and key length are left for open() to compare.
bool parse_header(const std::uint8_t* page0, KeyFile::Header* h) {
  if (std::memcmp(page0, kMagic, 8) != 0 || get32(page0 + 76) != crc32c(page0, 76)) return false;
  h->signature = get64(page0 + 24);
  h->file_id = get64(page0 + 32);
  h->counter = get64(page0 + 40);
  h->clean = get32(page0 + 48) != 0;
  h->root = get32(page0 + 52);
  h->page_count = get32(page0 + 56);
  h->busy = get32(page0 + 60);
  h->slot_count = get32(page0 + 64);
  h->live_count = get32(page0 + 68);
  h->free_head = get32(page0 + 72);
  return h->page_count != 0 && h->root < h->page_count && h->live_count <= h->slot_count &&
         h->free_head <= h->slot_count;
}

}  // namespace

int KeyFile::open(int* os_error) {
  close();
  *os_error = 0;
  const int fd = env_.open(path_, false, nullptr);
  if (fd < 0) {
    *os_error = -fd;
    return -fd == ENOENT ? kFileNotFound : kIoError;
  }
  fd_ = fd;
  std::uint8_t page0[kPageSize];
  std::size_t got = 0;
  const OsError e = env_.pread(fd_, page0, kPageSize, 0, &got);
  std::uint64_t size = 0;
  const OsError se = env_.file_size(fd_, &size);
  if (!e.ok() || !se.ok()) {
    *os_error = e.ok() ? se.code : e.code;
    close();
    return kIoError;
  }
  // The file may be longer than its header says, because appended pages are written before the
  // header that counts them, but not shorter: a page_count of 3 needs at least 12288 bytes.
  // header_ is assigned after all checks pass.
  Header h;
  if (got < kHeaderBytes || !parse_header(page0, &h) || get32(page0 + 8) != kVersion ||
      get32(page0 + 12) != kPageSize || get32(page0 + 16) != key_len_ ||
      size < std::uint64_t{h.page_count} * kPageSize) {
    close();
    return kInvalidKeyFile;
  }
  header_ = h;
  disk_header_ = h;
  drop_cache();
  return kOk;
}

void KeyFile::close() {
  if (fd_ >= 0) env_.close(fd_);
  fd_ = -1;
  drop_cache();
}

// Compares the file with header_, not disk_header_, so a root or page count changed by unwritten
// inserts also counts as moved. Whatever the owner had set in header_ without writing it is
// replaced.
bool KeyFile::reload_header() {
  if (fd_ < 0) damaged();
  std::uint8_t page0[kHeaderBytes];
  std::size_t got = 0;
  const OsError e = env_.pread(fd_, page0, sizeof page0, 0, &got);
  if (!e.ok()) io_failed(e.code);
  Header h;
  if (got < kHeaderBytes || !parse_header(page0, &h) || h.signature != header_.signature) damaged();
  const bool moved =
      h.counter != header_.counter || h.root != header_.root || h.page_count != header_.page_count;
  header_ = h;
  disk_header_ = h;
  if (moved) drop_cache();
  return moved;
}

// Both containers must be emptied together: dirty_ holds page numbers that are looked up in cache_
// when written. Changes not yet written are thereby forgotten.
void KeyFile::drop_cache() {
  cache_.clear();
  dirty_.clear();
  ++epoch_;
}

// Runs at the start of insert and erase, before they hold a Page reference, since erasing a cache
// entry destroys its page. Over the limit, all clean leaves go at once, so the cache may still
// exceed it when dirty leaves and inner pages alone are more.
void KeyFile::trim_cache() {
  if (cache_.size() <= kCacheLimit) return;
  // Leaves go, unless they wait to be written; the few inner pages that every descent
  // needs stay.
  std::erase_if(cache_, [&](const auto& entry) {
    return entry.second->type() == kLeaf &&
           std::find(dirty_.begin(), dirty_.end(), entry.first) == dirty_.end();
  });
  ++epoch_;
}

void KeyFile::damaged() const {
  if (on_damage) on_damage();
  throw Halt(where_, kInvalidKeyFile, 0);
}

// A read or write that the host refused says nothing about the file's contents: the keys
// are not marked damaged for it.
void KeyFile::io_failed(int os_error) const {
  throw Halt(where_, kIoError, os_error);
}

// Checks a page before it enters the cache, so later lookups skip the checks. The count is tested
// against the capacity for the page's type because callers use it to compute offsets within the
// page. The reference survives further insertions into cache_, which owns pages by pointer, but
// not trim_cache() or drop_cache().
KeyFile::Page& KeyFile::page(std::uint32_t no) {
  if (no == 0 || no >= header_.page_count) damaged();
  auto it = cache_.find(no);
  if (it != cache_.end()) return *it->second;
  auto p = std::make_unique<Page>();
  std::size_t got = 0;
  const OsError e = env_.pread(fd_, p->b, kPageSize, std::uint64_t{no} * kPageSize, &got);
  if (!e.ok()) io_failed(e.code);
  if (got != kPageSize || get32(p->b) != crc32c(p->b + 4, kPageSize - 4)) damaged();
  const int limit = p->type() == kLeaf ? leaf_capacity_ : inner_capacity_;
  if ((p->type() != kLeaf && p->type() != kInner) || p->count() > limit) damaged();
  Page& ref = *p;
  cache_.emplace(no, std::move(p));
  return ref;
}

// Raises header_.page_count at once, so that page() accepts the new number. The page starts as a
// leaf; callers wanting an inner page init it again. It is not dirty until write_page() is called.
KeyFile::Page& KeyFile::new_page(std::uint32_t* no) {
  *no = header_.page_count++;
  auto p = std::make_unique<Page>();
  p->init(kLeaf);
  Page& ref = *p;
  cache_[*no] = std::move(p);
  return ref;
}

// Writes nothing to the file. A page changed several times is listed once.
void KeyFile::write_page(std::uint32_t no, Page& p) {
  put32(p.b, crc32c(p.b + 4, kPageSize - 4));
  if (std::find(dirty_.begin(), dirty_.end(), no) == dirty_.end()) dirty_.push_back(no);
}

std::vector<std::pair<std::uint32_t, const std::uint8_t*>> KeyFile::dirty_pages() {
  std::vector<std::pair<std::uint32_t, const std::uint8_t*>> out;
  for (const std::uint32_t no : dirty_) {
    Page& p = *cache_.at(no);
    put32(p.b, crc32c(p.b + 4, kPageSize - 4));
    out.emplace_back(no, p.b);
  }
  return out;
}

// With 10 pages on disk and pages 3 and 10 dirty, a call for appended pages writes 10 and keeps 3
// for the next call. It therefore has to come before write_header() raises the page count in
// disk_header_. If a write fails, the throw leaves dirty_ complete.
void KeyFile::write_dirty(bool appended_only) {
  std::sort(dirty_.begin(), dirty_.end());
  std::vector<std::uint32_t> left;
  for (const std::uint32_t no : dirty_) {
    if (appended_only && no < disk_header_.page_count) {
      left.push_back(no);
      continue;
    }
    Page& p = *cache_.at(no);
    put32(p.b, crc32c(p.b + 4, kPageSize - 4));
    const OsError e = env_.pwrite(fd_, p.b, kPageSize, std::uint64_t{no} * kPageSize);
    if (!e.ok()) io_failed(e.code);
  }
  dirty_ = std::move(left);
}

// Goes past the cache: cached pages, header_ and disk_header_ keep their old contents.
void KeyFile::write_raw(std::uint64_t offset, const std::uint8_t* bytes, std::size_t n) {
  const OsError e = env_.pwrite(fd_, bytes, n, offset);
  if (!e.ok()) io_failed(e.code);
}

void KeyFile::header_bytes(const Header& h, std::uint8_t* out) const {
  std::uint8_t page0[kPageSize];
  encode_header(h, key_len_, page0);
  std::memcpy(out, page0, kHeaderBytes);
}

void KeyFile::write_header() {
  write_header(header_);
}

// Leaves header_ alone, so the owner can put a different header in the file than the one in
// memory. disk_header_ follows only after the write succeeded.
void KeyFile::write_header(const Header& h) {
  std::uint8_t bytes[kHeaderBytes];
  header_bytes(h, bytes);
  const OsError e = env_.pwrite(fd_, bytes, kHeaderBytes, 0);
  if (!e.ok()) io_failed(e.code);
  disk_header_ = h;
}

OsError KeyFile::sync() {
  return env_.sync(fd_);
}

namespace {

// `count` items of `size` bytes with `item` put in at position `pos`. A page's items
// after an insert are gathered here, outside the page: a page written by build may
// already hold its capacity, and one item more does not fit in it.
std::vector<std::uint8_t> with_item(const std::uint8_t* items, int count, std::size_t size, int pos,
                                    const std::uint8_t* item) {
  // pos may equal count, which appends. With 3 items of 8 bytes and pos 1, the result is 8 old
  // bytes, the new item and the 16 remaining old bytes.
  const std::size_t at = static_cast<std::size_t>(pos) * size;
  std::vector<std::uint8_t> out;
  out.reserve((static_cast<std::size_t>(count) + 1) * size);
  out.insert(out.end(), items, items + at);
  out.insert(out.end(), item, item + size);
  out.insert(out.end(), items + at, items + static_cast<std::size_t>(count) * size);
  return out;
}

// Puts n bytes into a page at offset `at` and clears the page after them.
void put_items(std::uint8_t* page, std::size_t at, const std::uint8_t* bytes, std::size_t n) {
  std::memcpy(page + at, bytes, n);
  std::memset(page + at + n, 0, KeyFile::kPageSize - at - n);
}

}  // namespace

// Adding an entry that is already there changes no page. The epoch moves because entries may shift
// under the page and index a cursor remembers.
void KeyFile::insert(const std::uint8_t* e) {
  trim_cache();
  ++epoch_;
  if (header_.root == 0) {
    std::uint32_t no = 0;
    Page& leaf = new_page(&no);
    std::memcpy(leaf.b + kPayload, e, entry_len_);
    leaf.set_count(1);
    write_page(no, leaf);
    header_.root = no;
    return;
  }
  // The inner pages passed on the way down, the root first, each with the position at which a new
  // pair belongs if the child below it splits.
  std::vector<std::pair<std::uint32_t, int>> path;
  const std::uint32_t leaf_no = descend(e, &path);
  std::vector<std::uint8_t> entries;  // the leaf's entries with e in its place
  int pos = 0;
  std::uint32_t next_leaf = 0;
  {
    Page& leaf = page(leaf_no);
    const int count = leaf.count();
    const std::uint8_t* base = leaf.b + kPayload;
    pos = leaf_search(base, count, entry_len_, e, false);
    if (pos < count &&
        std::memcmp(base + static_cast<std::size_t>(pos) * entry_len_, e, entry_len_) == 0) {
      return;  // already present
    }
    entries = with_item(base, count, entry_len_, pos, e);
    next_leaf = leaf.next();
  }
  // The test is strict, so a page reaching its capacity splits at once. With a capacity of 100, n
  // is 100 or 101 at a split: an append at the right end leaves 99 entries on the left and 1 or 2
  // on the right, any other insert leaves 50 on the left.
  const int n = static_cast<int>(entries.size() / entry_len_);
  if (n < leaf_capacity_) {
    Page& leaf = page(leaf_no);
    put_items(leaf.b, kPayload, entries.data(), entries.size());
    leaf.set_count(n);
    write_page(leaf_no, leaf);
    return;
  }
  // Split the leaf (it reached its capacity, or held it already). Appends at the right
  // end keep the left page full but for one entry, as inserts leave every page; other
  // inserts share the entries out evenly. Neither page gets more than its capacity.
  const int keep = pos == n - 1 && next_leaf == 0 ? std::min(n - 1, leaf_capacity_ - 1) : n / 2;
  const std::size_t split = static_cast<std::size_t>(keep) * entry_len_;
  std::uint32_t right_no = 0;
  {
    Page& right = new_page(&right_no);
    right.init(kLeaf);
    put_items(right.b, kPayload, entries.data() + split, entries.size() - split);
    right.set_count(n - keep);
    right.set_next(next_leaf);
    right.set_prev(leaf_no);
    write_page(right_no, right);
  }
  if (next_leaf != 0) {
    Page& after = page(next_leaf);
    after.set_prev(right_no);
    write_page(next_leaf, after);
  }
  {
    Page& leaf = page(leaf_no);
    put_items(leaf.b, kPayload, entries.data(), split);
    leaf.set_count(keep);
    leaf.set_next(right_no);
    write_page(leaf_no, leaf);
  }

  // The pair that goes into the parent: the right page's first entry and the right page.
  const std::size_t step = entry_len_ + 4;
  std::vector<std::uint8_t> pair(step);
  std::memcpy(pair.data(), entries.data() + split, entry_len_);
  put32(pair.data() + entry_len_, right_no);
  // Climbs until a parent has room. Each turn puts pair into one inner page and, if that splits,
  // replaces pair with what the next page up must take.
  while (!path.empty()) {
    const auto [no, idx] = path.back();
    path.pop_back();
    std::vector<std::uint8_t> pairs;  // the page's pairs with the new one in its place
    {
      Page& inner = page(no);
      pairs = with_item(inner.b + kPayload + 4, inner.count(), step, idx, pair.data());
    }
    const int count = static_cast<int>(pairs.size() / step);
    if (count < inner_capacity_) {
      Page& inner = page(no);
      put_items(inner.b, kPayload + 4, pairs.data(), pairs.size());
      inner.set_count(count);
      write_page(no, inner);
      return;
    }
    // Split the inner page: separator `mid` moves up, its child becomes the first child
    // of the new right page and the pairs after it go there too.
    const int mid = count / 2;
    // With 101 pairs, mid is 50: pairs 0 to 49 stay, the separator of pair 50 moves up, and pairs
    // 51 to 100 go right. Unlike a leaf split, the separator is kept in neither half.
    const std::uint8_t* promoted = pairs.data() + static_cast<std::size_t>(mid) * step;
    std::uint32_t upper_no = 0;
    {
      Page& upper = new_page(&upper_no);
      upper.init(kInner);
      std::memcpy(upper.b + kPayload, promoted + entry_len_, 4);
      put_items(upper.b, kPayload + 4, promoted + step,
                static_cast<std::size_t>(count - mid - 1) * step);
      upper.set_count(count - mid - 1);
      write_page(upper_no, upper);
    }
    {
      Page& inner = page(no);
      put_items(inner.b, kPayload + 4, pairs.data(), static_cast<std::size_t>(mid) * step);
      inner.set_count(mid);
      write_page(no, inner);
    }
    // promoted points into pairs, which ends with this turn of the loop, so its separator is
    // copied out here.
    std::memcpy(pair.data(), promoted, entry_len_);
    put32(pair.data() + entry_len_, upper_no);
  }
  // The root itself was split: a new root above it.
  std::uint32_t root_no = 0;
  Page& root = new_page(&root_no);
  root.init(kInner);
  // header_.root still names the old root, now the left half, which becomes the first child; it
  // must be read before the new number replaces it.
  put32(root.b + kPayload, header_.root);
  std::memcpy(root.b + kPayload + 4, pair.data(), step);
  root.set_count(1);
  write_page(root_no, root);
  header_.root = root_no;
}

// An absent entry is ignored. Parents are not touched, so descend needs to record no path: their
// separators still divide the remaining entries correctly, and a leaf left empty stays linked in
// the tree.
void KeyFile::erase(const std::uint8_t* e) {
  trim_cache();
  ++epoch_;
  if (header_.root == 0) return;
  const std::uint32_t leaf_no = descend(e, nullptr);
  Page& leaf = page(leaf_no);
  const int n = leaf.count();
  const int pos = leaf_search(leaf.b + kPayload, n, entry_len_, e, false);
  std::uint8_t* base = leaf.b + kPayload;
  if (pos >= n ||
      std::memcmp(base + static_cast<std::size_t>(pos) * entry_len_, e, entry_len_) != 0) {
    return;
  }
  // The ranges overlap, hence memmove. With 5 entries and pos 2, the last two move down one place;
  // the old bytes of the fifth stay behind, beyond the new count.
  std::memmove(base + static_cast<std::size_t>(pos) * entry_len_,
               base + static_cast<std::size_t>(pos + 1) * entry_len_,
               static_cast<std::size_t>(n - pos - 1) * entry_len_);
  leaf.set_count(n - 1);
  write_page(leaf_no, leaf);
}

}  // namespace kestrel::data
