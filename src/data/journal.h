#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "data/format.h"
#include "data/key_file.h"
#include "data/status.h"
#include "platform/env.h"

// The journal of one change to the key files: every page image and header that the
// change writes to them, kept in a file of its own beside the data file (NAME.IXJ).
// It is written before the first of those bytes reaches a key file, so a station that
// dies in the middle of a change leaves either untouched key files or a complete
// journal; the next station repairs the change from it (doc/file-format.md).
namespace kestrel::data {

struct JournalItem {
  std::uint32_t key = 0;     // key file index
  std::uint64_t offset = 0;  // where the bytes go in that key file
  std::span<const std::uint8_t> bytes;
};

struct Journal {
  std::uint64_t file_id = 0;       // the data file it belongs to
  std::uint64_t base_counter = 0;  // the change counter the change starts from
  std::uint32_t slot = 0;          // the record slot the change writes
  std::uint32_t slot_seq = 0;      // the sequence number of the slot's new copy
  std::vector<JournalItem> items;
};

// Size of the fixed part that precedes the items; it holds the whole length.
inline constexpr std::size_t kJournalHead = 44;

void encode_journal(const Journal& j, std::vector<std::uint8_t>* out);
// The whole length of the journal whose fixed part is at p (0 when it is not one).
[[nodiscard]] std::size_t journal_length(const std::uint8_t* head);
// Decodes a complete journal; false when it is torn, damaged or not a journal. The items'
// bytes point into p.
[[nodiscard]] bool decode_journal(const std::uint8_t* p, std::size_t n, Journal* out);

// The way every change reaches the key files of one data file, through its journal:
//  begin    before the keys change in memory: the first change since the keys were last
//           complete on disk marks them incomplete, durably;
//  commit   the journal, complete; the pages appended beyond the key files' ends; the busy
//           mark in the first key file; the record (the owner's write, made durable); the
//           key pages and the headers, the first key file last;
//  repair   a change that a station which died left marked busy: finished from the
//           journal when its record reached the data file, else the mark undone.
// Failures throw Halt naming the data file. Once the busy mark is written (or a sync of
// it failed) the change can no longer be forgotten: marked() says so.
class ChangeJournal {
 public:
  using Keys = std::vector<std::unique_ptr<KeyFile>>;

  // The change: the data file's state after it (kept in the first key file) with the
  // counter it starts from, and the slot it writes with the sequence of the new copy.
  struct Change {
    FileState state;
    std::uint32_t slot = 0;
    std::uint32_t slot_seq = 0;
  };

  ChangeJournal(Env& env, const std::string& name);
  ~ChangeJournal();
  ChangeJournal(const ChangeJournal&) = delete;
  ChangeJournal& operator=(const ChangeJournal&) = delete;

  // Opens the journal at path, making it when missing. A station that can do neither
  // cannot change the file: refusal() says why.
  void open(const std::string& path);
  void close();
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // What a change is refused with while the journal is not open.
  [[nodiscard]] Status refusal() const;

  void begin(KeyFile& first);
  // Writes the change of `keys` (their dirty pages); write_record writes the record and
  // makes it durable. The key headers get the new counter (state.counter + 1).
  void commit(Keys& keys, const Change& c, const std::function<void()>& write_record);
  // With the write lock held and the first key file marked busy: false when the journal
  // is not that change's (torn, of another file or counter) or cannot be used.
  // landed(slot, seq) says whether the record reached the data file.
  bool repair(Keys& keys, std::uint64_t file_id,
              const std::function<bool(RecordNumber, std::uint32_t)>& landed);

  // The change under way can no longer be forgotten; reset() at the start of each.
  [[nodiscard]] bool marked() const { return marked_; }
  void reset() { marked_ = false; }

 private:
  [[noreturn]] void halt(int code, int os) const;

  Env& env_;
  const std::string& name_;
  int fd_ = -1;
  int errno_ = 0;  // why the journal could not be opened or made
  bool marked_ = false;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kestrel::data
