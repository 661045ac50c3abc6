// Finding entries in a key file and walking them in key order: the descent from the root,
// the steps along the leaves, and the runs of entries a key-order window takes.
#include <algorithm>
#include <cstring>

#include "data/bytes.h"
#include "data/key_file.h"
#include "data/key_page.h"

namespace kestrel::data {

using namespace key_page;

// Follows the separators down to the leaf where e belongs, recording (page, child index).
std::uint32_t KeyFile::descend(const std::uint8_t* e,
                               std::vector<std::pair<std::uint32_t, int>>* path) {
  std::uint32_t no = header_.root;
  for (int depth = 0;; ++depth) {
    // A sound tree is never this deep, so child numbers that lead round in a circle end as damage
    // instead of looping for ever.
    if (depth > 64) damaged();
    Page& p = page(no);
    if (p.type() == kLeaf) return no;
    const std::size_t step = entry_len_ + 4;
    int lo = 0, hi = p.count();  // number of separators <= e
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      const std::uint8_t* sep = p.b + kPayload + 4 + static_cast<std::size_t>(mid) * step;
      // An entry equal to separator i belongs to child i+1, whose entries may begin with it; hence
      // <= and not <.
      if (std::memcmp(sep, e, entry_len_) <= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (path) path->emplace_back(no, lo);
    // Child 0 stands alone at the payload's start, each later child right behind its separator.
    // With 12-byte entries a step is 16 bytes: child 0 lies at byte 16, separator 0 at 20, child 1
    // at 32 and child 2 at 48.
    const std::uint8_t* child =
        lo == 0 ? p.b + kPayload
                : p.b + kPayload + 4 + static_cast<std::size_t>(lo - 1) * step + entry_len_;
    no = get32(child);
  }
}

// The caller has checked that index lies within a leaf. The entry's bytes are copied, so the
// cursor can still be searched for from the root once its page, index and epoch no longer hold.
void KeyFile::fill(Cursor& out, std::uint32_t leaf, int index) {
  Page& p = page(leaf);
  const std::uint8_t* e = p.b + kPayload + static_cast<std::size_t>(index) * entry_len_;
  out.entry.assign(e, e + entry_len_);
  out.page = leaf;
  out.index = static_cast<std::uint16_t>(index);
  out.epoch = epoch_;
}

// An index equal to the leaf's count is allowed: the search then goes on at the next leaf's first
// entry, past empty leaves too. At the end of the chain out is left untouched.
bool KeyFile::scan_right(std::uint32_t leaf, int index, Cursor& out) {
  for (std::uint32_t guard = 0; leaf != 0; ++guard) {
    // A chain visits no page twice, so more steps than the file has pages means that it loops.
    if (guard > header_.page_count) damaged();
    Page& p = page(leaf);
    if (p.type() != kLeaf) damaged();
    if (index < p.count()) {
      fill(out, leaf, index);
      return true;
    }
    leaf = p.next();
    index = 0;
  }
  return false;
}

bool KeyFile::scan_left(std::uint32_t leaf, int index, Cursor& out) {
  // index: the entry before it is wanted; -1 means "the last one of this leaf".
  for (std::uint32_t guard = 0; leaf != 0; ++guard) {
    if (guard > header_.page_count) damaged();
    Page& p = page(leaf);
    if (p.type() != kLeaf) damaged();
    // Index 3 gives entry 2; index 0 has nothing before it here and moves to the previous leaf.
    const int at = index < 0 ? p.count() : index;
    if (at > 0) {
      fill(out, leaf, at - 1);
      return true;
    }
    leaf = p.prev();
    index = -1;
  }
  return false;
}

bool KeyFile::first_at_or_after(const std::uint8_t* e, Cursor& out) {
  trim_cache();
  if (header_.root == 0) return false;
  const std::uint32_t leaf = descend(e, nullptr);
  Page& p = page(leaf);
  return scan_right(leaf, leaf_search(p.b + kPayload, p.count(), entry_len_, e, false), out);
}

bool KeyFile::first_after(const std::uint8_t* e, Cursor& out) {
  trim_cache();
  if (header_.root == 0) return false;
  const std::uint32_t leaf = descend(e, nullptr);
  Page& p = page(leaf);
  // Strict search passes over e itself: in a leaf of 10, 20, 30, searching for 20 gives index 2,
  // where first_at_or_after gives 1.
  return scan_right(leaf, leaf_search(p.b + kPayload, p.count(), entry_len_, e, true), out);
}

bool KeyFile::last_before(const std::uint8_t* e, Cursor& out) {
  trim_cache();
  if (header_.root == 0) return false;
  const std::uint32_t leaf = descend(e, nullptr);
  Page& p = page(leaf);
  // The first entry >= e has the last one < e right before it, possibly in the previous leaf, so
  // the search is not strict here either.
  return scan_left(leaf, leaf_search(p.b + kPayload, p.count(), entry_len_, e, false), out);
}

bool KeyFile::step(Cursor& c, bool forward) {
  trim_cache();
  // Fast path: the cached leaf still holds the cursor's entry where it was.
  if (c.epoch == epoch_ && c.page != 0 && c.entry.size() == entry_len_) {
    auto it = cache_.find(c.page);
    if (it != cache_.end()) {
      Page& p = *it->second;
      const std::uint8_t* base = p.b + kPayload;
      // The place is only a hint; it counts when the bytes found there are still the cursor's
      // entry.
      if (p.type() == kLeaf && c.index < p.count() &&
          std::memcmp(base + std::size_t{c.index} * entry_len_, c.entry.data(), entry_len_) == 0) {
        const int next = forward ? c.index + 1 : c.index - 1;
        if (next >= 0 && next < p.count()) {
          const std::uint8_t* e = base + static_cast<std::size_t>(next) * entry_len_;
          std::memcpy(c.entry.data(), e, entry_len_);
          c.index = static_cast<std::uint16_t>(next);
          return true;
        }
        // Going left, c.index is 0 here. Passing next, which is -1, would mean the last entry of
        // this same leaf and send the walk back.
        return forward ? scan_right(c.page, c.index + 1, c) : scan_left(c.page, c.index, c);
      }
    }
  }
  // A copy, because the search writes its result into the cursor it starts from.
  std::uint8_t at[kPageSize];
  std::memcpy(at, c.entry.data(), std::min(c.entry.size(), sizeof at));
  // Both searches are strict about the entry itself, so the step works even when the key no longer
  // holds it.
  return forward ? first_after(at, c) : last_before(at, c);
}

// Steps through cached leaves alone, without loading a page: 1 when moved, 0 at the end of the
// key, -1 when the cache cannot tell and step must be used. Except on 1, the cursor stays as it
// was.
int KeyFile::step_cached(Cursor& c, bool forward) {
  if (c.epoch != epoch_ || c.page == 0 || c.entry.size() != entry_len_) return -1;
  auto it = cache_.find(c.page);
  if (it == cache_.end()) return -1;
  const Page* p = it->second.get();
  if (p->type() != kLeaf || c.index >= p->count() ||
      std::memcmp(p->b + kPayload + std::size_t{c.index} * entry_len_, c.entry.data(),
                  entry_len_) != 0) {
    return -1;
  }
  std::uint32_t leaf = c.page;
  int next = forward ? c.index + 1 : c.index - 1;
  // Only cached leaves are visited, so more rounds than the cache has pages means a looping chain.
  for (std::size_t guard = 0; guard <= cache_.size(); ++guard) {
    if (next >= 0 && next < p->count()) {
      std::memcpy(c.entry.data(), p->b + kPayload + static_cast<std::size_t>(next) * entry_len_,
                  entry_len_);
      // The epoch needs no update: it was found equal to epoch_ on entry.
      c.page = leaf;
      c.index = static_cast<std::uint16_t>(next);
      return 1;
    }
    leaf = forward ? p->next() : p->prev();
    if (leaf == 0) return 0;
    it = cache_.find(leaf);
    if (it == cache_.end() || it->second->type() != kLeaf) return -1;
    p = it->second.get();
    // An empty leaf gives -1 going left, which fails the range test and moves on to the next
    // neighbour.
    next = forward ? 0 : p->count() - 1;
  }
  return -1;
}

// Hands the sink up to max entries beyond the cursor's own, which is not repeated, and leaves the
// cursor on the last one given. False means that the key ended first; what the sink already got
// still counts.
bool KeyFile::collect(Cursor& c, bool forward, std::size_t max, const EntrySink& sink) {
  std::size_t got = 0;
  while (got < max) {
    // The rest of the cursor's leaf at once, while the cached leaf holds the cursor's
    // entry where the cursor says.
    if (c.epoch == epoch_ && c.page != 0 && c.entry.size() == entry_len_) {
      const auto it = cache_.find(c.page);
      if (it != cache_.end()) {
        const Page& p = *it->second;
        const std::uint8_t* base = p.b + kPayload;
        if (p.type() == kLeaf && c.index < p.count() &&
            std::memcmp(base + std::size_t{c.index} * entry_len_, c.entry.data(), entry_len_) ==
                0) {
          const std::size_t left =
              forward ? static_cast<std::size_t>(p.count() - 1 - c.index) : std::size_t{c.index};
          const std::size_t take = std::min(left, max - got);
          if (take > 0) {
            const int i =
                forward ? c.index + static_cast<int>(take) : c.index - static_cast<int>(take);
            // The pointer is to the nearest entry in the walk's direction, and going backward the
            // others lie below it in memory. From index 5 backward with 3 wanted, the sink gets
            // entry 4 with a count of 3 and index 2, the place of the last one.
            sink(base + static_cast<std::size_t>(forward ? c.index + 1 : c.index - 1) * entry_len_,
                 take, c.page, static_cast<std::uint16_t>(i), epoch_);
            got += take;
            std::memcpy(c.entry.data(), base + static_cast<std::size_t>(i) * entry_len_,
                        entry_len_);
            c.index = static_cast<std::uint16_t>(i);
          }
          // Without this return, the step below would deliver one entry more than max.
          if (got == max) return true;
        }
      }
    }
    // Into the neighbouring leaf (or anew from the root when the hint went stale).
    if (!step(c, forward)) return false;
    sink(c.entry.data(), 1, c.page, c.index, c.epoch);
    ++got;
  }
  return true;
}

}  // namespace kestrel::data
