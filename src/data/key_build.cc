// Writing a complete new key file from sorted entries (creating and rebuilding).
#include <algorithm>
#include <cerrno>
#include <memory>

#include "data/crc32c.h"
#include "data/key_page.h"

namespace kestrel::data {

using namespace key_page;

// An inner level of the tree being built: its pages are numbered after those of the
// level below, in order, so that the file comes out as if the levels were written one
// after the other, the leaves first.
struct KeyFile::Builder::Level {
  std::uint32_t next_page = 0;  // the number of the page being filled
  std::uint32_t pages = 0;      // pages the level has in all
  std::unique_ptr<Page> page;
  std::size_t children = 0;
  std::vector<std::uint8_t> first;  // the first entry below the page being filled
};

KeyFile::Builder::Builder(Env& env, const std::string& path, std::size_t key_length,
                          const Header& header, std::size_t count, int fill_percent)
    : env_(env),
      header_(header),
      key_len_(key_length),
      len_(key_length + 4),
      count_(count),
      leaf_(std::make_unique<Page>()) {
  const auto leaf_cap = (kPageSize - kPayload) / len_;
  const auto inner_cap = (kPageSize - kPayload - 4) / (len_ + 4);
  // Entries per leaf and separators per inner page: a share of the capacity, so that the
  // first inserts after a rebuild find room instead of splitting every page they reach.
  const auto percent = static_cast<std::size_t>(std::clamp(fill_percent, 1, 100));
  leaf_fill_ = std::max<std::size_t>(1, leaf_cap * percent / 100);
  inner_fill_ = std::max<std::size_t>(1, inner_cap * percent / 100);
  // The pages of each level, known from the count.
  std::size_t nodes = (count_ + leaf_fill_ - 1) / leaf_fill_;
  std::uint32_t next = 1 + static_cast<std::uint32_t>(nodes);
  while (nodes > 1) {
    nodes = (nodes + inner_fill_) / (inner_fill_ + 1);
    Level l;
    l.next_page = next;
    l.pages = static_cast<std::uint32_t>(nodes);
    l.page = std::make_unique<Page>();
    l.first.resize(len_);
    next += l.pages;
    levels_.push_back(std::move(l));
  }
  page_count_ = next;
  (void)env_.remove(path);
  fd_ = env_.open(path, true, nullptr);
  if (fd_ < 0) err_ = OsError{-fd_};
}

KeyFile::Builder::~Builder() {
  if (fd_ >= 0) env_.close(fd_);
}

void KeyFile::Builder::write(const std::uint8_t* bytes, std::size_t n, std::uint64_t offset) {
  if (err_.ok() && fd_ >= 0) err_ = env_.pwrite(fd_, bytes, n, offset);
}

void KeyFile::Builder::add(const std::uint8_t* entry) {
  if (added_ >= count_) return;
  if (in_leaf_ == 0) leaf_->init(kLeaf);
  std::memcpy(leaf_->b + kPayload + in_leaf_ * len_, entry, len_);
  ++in_leaf_;
  ++added_;
  if (in_leaf_ == leaf_fill_ || added_ == count_) emit_leaf();
}

void KeyFile::Builder::emit_leaf() {
  // Level 0: the leaves, linked both ways, pages 1, 2, ...
  const std::uint32_t no = ++leaves_done_;
  const std::size_t leaves = (count_ + leaf_fill_ - 1) / leaf_fill_;
  leaf_->set_count(static_cast<int>(in_leaf_));
  leaf_->set_prev(no == 1 ? 0 : no - 1);
  leaf_->set_next(no < leaves ? no + 1 : 0);
  put32(leaf_->b, crc32c(leaf_->b + 4, kPageSize - 4));
  out_.insert(out_.end(), leaf_->b, leaf_->b + kPageSize);
  if (out_.size() >= 256 * kPageSize || no == leaves) {
    write(out_.data(), out_.size(), std::uint64_t{flushed_} * kPageSize);
    flushed_ = no + 1;
    out_.clear();
  }
  in_leaf_ = 0;
  if (!levels_.empty()) push(0, leaf_->b + kPayload, no);
}

void KeyFile::Builder::push(std::size_t level, const std::uint8_t* first, std::uint32_t child) {
  Level& l = levels_[level];
  Page& p = *l.page;
  if (l.children == 0) {
    p.init(kInner);
    put32(p.b + kPayload, child);
    std::memcpy(l.first.data(), first, len_);
  } else {
    std::uint8_t* pair = p.b + kPayload + 4 + (l.children - 1) * (len_ + 4);
    std::memcpy(pair, first, len_);
    put32(pair + len_, child);
  }
  ++l.children;
  // A full page goes up at once; the last, partial one of each level when finishing.
  if (l.children == inner_fill_ + 1) emit_inner(level);
}

void KeyFile::Builder::emit_inner(std::size_t level) {
  Level& l = levels_[level];
  Page& p = *l.page;
  p.set_count(static_cast<int>(l.children - 1));
  put32(p.b, crc32c(p.b + 4, kPageSize - 4));
  const std::uint32_t no = l.next_page++;
  write(p.b, kPageSize, std::uint64_t{no} * kPageSize);
  l.children = 0;
  if (level + 1 < levels_.size()) {
    std::vector<std::uint8_t> first = l.first;
    push(level + 1, first.data(), no);
  } else {
    header_.root = no;
  }
}

OsError KeyFile::Builder::finish() {
  if (added_ != count_ && err_.ok()) err_ = OsError{EINVAL};
  // The last pages of the inner levels, bottom up: each one's parent takes it.
  for (std::size_t level = 0; level < levels_.size(); ++level) {
    if (levels_[level].children > 0) emit_inner(level);
  }
  if (levels_.empty()) header_.root = count_ == 0 ? 0 : 1;
  header_.page_count = page_count_;
  std::uint8_t page0[kPageSize];
  encode_header(header_, key_len_, page0);
  write(page0, kPageSize, 0);
  if (err_.ok() && fd_ >= 0) err_ = env_.sync(fd_);
  if (fd_ >= 0) env_.close(fd_);
  fd_ = -1;
  return err_;
}

OsError build_key_file(Env& env, const std::string& path, std::size_t key_length,
                       const KeyFile::Header& header, const std::vector<std::uint8_t>& entries,
                       int fill_percent) {
  const std::size_t len = key_length + 4;
  KeyFile::Builder b(env, path, key_length, header, entries.size() / len, fill_percent);
  for (std::size_t at = 0; at + len <= entries.size(); at += len)
    b.add(entries.data() + at);
  return b.finish();
}

}  // namespace kestrel::data
