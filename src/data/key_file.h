#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/env.h"

// One key of a data file, kept as a B+tree of entries in a file of its own. An entry is
// the key value (ordered bytewise) followed by the record number, big-endian, so that
// entries with equal key values are ordered by record number and every entry is unique.
// The tree is never rebalanced on erase: leaves may become empty and are skipped.
// Pages are cached while the data file's change counter stays the same; the owner calls
// drop_cache() when it changed. A damaged page throws Halt(38), a read or write the host
// refused Halt(90).
namespace kestrel::data {

class KeyFile {
 public:
  static constexpr std::size_t kPageSize = 4096;

  // The busy word of the first key file: no change in progress; a change in progress
  // whose journal is written (a station that died there left it: the next one repairs
  // it from the journal); keys found damaged, to be rebuilt before use.
  static constexpr std::uint32_t kIdle = 0;
  static constexpr std::uint32_t kChanging = 1;
  static constexpr std::uint32_t kDamaged = 2;

  struct Header {
    std::uint64_t signature = 0;
    std::uint64_t file_id = 0;  // identity of the data file it belongs to
    std::uint64_t counter = 0;  // the data file's change counter it reflects
    bool clean = true;          // synced since the last change
    std::uint32_t root = 0;
    std::uint32_t page_count = 1;
    // The data file's state, kept in its first key file (zero in the others): a change
    // in progress, the highest record number, the record count and the first free slot.
    std::uint32_t busy = kIdle;
    std::uint32_t slot_count = 0;
    std::uint32_t live_count = 0;
    std::uint32_t free_head = 0;
  };

  // Where an iteration stands: the entry last returned and, as a hint, its page slot.
  struct Cursor {
    std::vector<std::uint8_t> entry;
    std::uint32_t page = 0;
    std::uint16_t index = 0;
    std::uint64_t epoch = 0;
  };

  KeyFile(Env& env, std::string path, std::size_t key_length, std::string where);

  // Called before damage found in the file is thrown as Halt(38), so that the owner can
  // mark the keys for rebuilding.
  std::function<void()> on_damage;
  ~KeyFile();
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  // Opens the existing file and reads its header: 0, kFileNotFound, kInvalidKeyFile, or an
  // operating-system failure mapped by the caller (*os_error set).
  [[nodiscard]] int open(int* os_error);
  void close();
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // Re-reads the header page; cached pages are dropped when the change counter moved.
  // Returns whether it did. Throws Halt(38) on damage.
  bool reload_header();
  [[nodiscard]] const Header& header() const { return header_; }
  [[nodiscard]] Header& header() { return header_; }
  void drop_cache();

  [[nodiscard]] std::size_t entry_length() const { return entry_len_; }
  // Bytes of pages held in memory (bounded by the cache limit).
  [[nodiscard]] std::size_t cached_bytes() const { return cache_.size() * kPageSize; }

  // Smallest entry >= e / > e, largest entry < e; false when there is none.
  bool first_at_or_after(const std::uint8_t* e, Cursor& out);
  bool first_after(const std::uint8_t* e, Cursor& out);
  bool last_before(const std::uint8_t* e, Cursor& out);
  // Moves the cursor to the following or preceding entry; false at the end.
  bool step(Cursor& c, bool forward);
  // The same with cached pages only: 1 moved, 0 at the end, -1 a page is not cached.
  int step_cached(Cursor& c, bool forward);
  // Up to `max` steps at once: the entries that step would reach in turn go to sink in
  // runs of neighbours within one leaf, `count` entries from `run` onwards (forwards:
  // upwards in memory; backwards: downwards), with where the last of them lies (leaf,
  // index, epoch: a cursor's hint); the cursor ends at the last one. False when the key
  // ended before `max` entries.
  using EntrySink =
      std::function<void(const std::uint8_t* run, std::size_t count, std::uint32_t page,
                         std::uint16_t index, std::uint64_t epoch)>;
  bool collect(Cursor& c, bool forward, std::size_t max, const EntrySink& sink);

  void insert(const std::uint8_t* e);
  void erase(const std::uint8_t* e);

  // Pages changed by insert and erase stay in memory, marked dirty, until the owner
  // writes them: first the pages appended beyond the page count on disk (harmless to
  // write early, nothing refers to them), then the rest. A change is thus one set of
  // page images that the owner can journal before any of them reaches the file.
  // The dirty pages, their checksums set: (page number, 4096 bytes).
  [[nodiscard]] std::vector<std::pair<std::uint32_t, const std::uint8_t*>> dirty_pages();
  void write_dirty(bool appended_only);
  // Writes bytes at an offset of the file as they are: replaying a journal.
  void write_raw(std::uint64_t offset, const std::uint8_t* bytes, std::size_t n);

  // Writes header() (or h) to the file; sync() makes the file durable.
  void write_header();
  void write_header(const Header& h);
  // The header as the file now holds it (as last read or written).
  [[nodiscard]] const Header& disk_header() const { return disk_header_; }
  // The first 80 bytes of the header page for h.
  void header_bytes(const Header& h, std::uint8_t* out) const;
  static constexpr std::size_t kHeaderBytes = 80;
  [[nodiscard]] OsError sync();

 private:
  struct Page;

 public:
  // Writes a complete new key file, as build_key_file below does, from entries handed
  // over one by one in order, `count` of them in all, so that they need not all be in
  // memory: the builder holds one page per tree level.
  class Builder {
   public:
    Builder(Env& env, const std::string& path, std::size_t key_length, const Header& header,
            std::size_t count, int fill_percent = 90);
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    void add(const std::uint8_t* entry);
    // Writes what is left and the header page and syncs the file.
    OsError finish();

   private:
    struct Level;
    void emit_leaf();
    void push(std::size_t level, const std::uint8_t* first, std::uint32_t child);
    void emit_inner(std::size_t level);
    void write(const std::uint8_t* bytes, std::size_t n, std::uint64_t offset);

    Env& env_;
    Header header_;
    std::size_t key_len_;
    std::size_t len_;
    std::size_t leaf_fill_ = 1;
    std::size_t inner_fill_ = 1;
    std::size_t count_;
    std::size_t added_ = 0;
    int fd_ = -1;
    OsError err_;
    std::unique_ptr<Page> leaf_;
    std::size_t in_leaf_ = 0;
    std::uint32_t leaves_done_ = 0;
    std::vector<std::uint8_t> out_;  // leaves waiting to be written, from page flushed_
    std::uint32_t flushed_ = 1;
    std::vector<Level> levels_;  // levels_[0]: the parents of the leaves
    std::uint32_t page_count_ = 1;
  };

 private:
  // The header page of a new file, for write_header and the Builder.
  static void encode_header(const Header& h, std::size_t key_length, std::uint8_t* page);
  Page& page(std::uint32_t no);
  Page& new_page(std::uint32_t* no);
  void write_page(std::uint32_t no, Page& p);
  [[noreturn]] void damaged() const;
  [[noreturn]] void io_failed(int os_error) const;
  std::uint32_t descend(const std::uint8_t* e, std::vector<std::pair<std::uint32_t, int>>* path);
  bool scan_right(std::uint32_t leaf, int index, Cursor& out);
  bool scan_left(std::uint32_t leaf, int index, Cursor& out);
  void fill(Cursor& out, std::uint32_t leaf, int index);
  void trim_cache();

  Env& env_;
  std::string path_;
  std::string where_;
  std::size_t key_len_;
  std::size_t entry_len_;
  int leaf_capacity_;
  int inner_capacity_;
  int fd_ = -1;
  Header header_;
  Header disk_header_;
  std::vector<std::uint32_t> dirty_;  // pages changed in memory, not yet written
  std::unordered_map<std::uint32_t, std::unique_ptr<Page>> cache_;
  std::uint64_t epoch_ = 1;
  // changes whenever cached pages may be stale
};

// Writes a complete new key file from sorted, unique entries (n x entry_length bytes) to
// path and syncs it. Pages are filled to fill_percent of their capacity, so that the
// inserts after a rebuild find room. Returns the operating system's error.
OsError build_key_file(Env& env, const std::string& path, std::size_t key_length,
                       const KeyFile::Header& header, const std::vector<std::uint8_t>& entries,
                       int fill_percent = 90);

}  // namespace kestrel::data
