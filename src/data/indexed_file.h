#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/error.h"
#include "data/file_paths.h"
#include "data/format.h"
#include "data/hold_set.h"
#include "data/journal.h"
#include "data/key_file.h"
#include "data/key_window.h"
#include "data/layout.h"
#include "data/service.h"
#include "data/slot_store.h"
#include "data/status.h"

// One data file of the indexed-file service with its key files and its record buffer.
// The on-disk format is described in doc/file-format.md. It composes the slot store (the
// slots and what is cached of them), the key-order window, the hold set and the change
// journal, each in a file of its own.
//
// Results: every operation that can be refused returns a Status (success, or the code
// with the host's error and the file's name).
//  - open and create return every failure as a Status, damage
//    of the data or key files and reads the host refuses included: a file that cannot
//    be taken into use is left closed (or as it was, when it was open already), for the
//    caller to report.
//  - Every other operation returns as a Status what leaves the file as it was and the
//    caller can act on: not found, not available, held, a duplicate key, changed by
//    another station, opened for reading only, a full disk before the change counts.
//    It throws Halt for what no caller can act on: damage found in the data or key
//    files, a read, write or sync that the host refused, a rebuild asked of a file this
//    station does not have open alone, and an operation on a closed file whose implicit
//    (exclusive) open fails. close never throws; clear never fails.
namespace kestrel::data {

// How a file is opened: shared with the other stations, or for this station alone.
enum class Sharing { kShared, kExclusive };

// Which way sequential reading goes: up the order (next) or down it (previous).
enum class Direction { kForward, kBackward };

// Where sequential reading starts: record-number order from either end (next gives the
// first record, previous the last); key order from either end likewise; key order from
// the first entry whose value is equal to or greater than the key value in the record
// buffer; or from the entry with that value and a record number (the next after it when
// there is none).
struct Start {
  enum class From { kRecordEnds, kKeyEnds, kKeyValue };

  static Start records() { return {From::kRecordEnds, 0, 0}; }
  static Start key(std::size_t k) { return {From::kKeyEnds, k, 0}; }
  static Start at_value(std::size_t k, RecordNumber record = 0) {
    return {From::kKeyValue, k, record};
  }

  From from;
  std::size_t in_key;   // the key of a key order
  RecordNumber record;  // with a key value: the record number to start from (0: the first)
};

namespace internal {
class EntrySorter;
class RunFile;
}  // namespace internal

class IndexedFile {
 public:
  IndexedFile(Service& service, const FileDecl& decl, std::string name);
  ~IndexedFile();
  IndexedFile(const IndexedFile&) = delete;
  IndexedFile& operator=(const IndexedFile&) = delete;

  // The file name, such as "ACCOUNTS.DAT"; ".DAT" is added to a name without extension.
  // Only while the file is closed.
  void set_name(std::string name);
  [[nodiscard]] const std::string& name() const { return name_; }
  // Whether the file is open, and what it is to this station then.
  struct Opened {
    bool open = false;
    // Open for this station alone: opened exclusively, or made by this station's create.
    bool exclusive = false;
    // The identity of the open data file, which its key files carry.
    std::uint64_t file_id = 0;
    // What a change (add, rewrite, delete) would be refused with now for the file
    // itself: opened for reading only, or its journal unusable (a link or a FIFO under
    // its name); success when changes are taken.
    Status changes;
  };
  [[nodiscard]] Opened opened() const;

  Status open(Sharing sharing);
  Status create();
  Status close();
  Status rebuild_keys();

  // The record buffer.
  [[nodiscard]] std::uint8_t* buffer() { return buffer_.data(); }
  [[nodiscard]] const std::uint8_t* buffer() const { return buffer_.data(); }
  Status clear(ClearKind kind = ClearKind::kBlank);

  // Sequential reading, from where `start` says.
  Status position(Start start);
  Status next(Direction toward = Direction::kForward);
  Status skip(long n);
  // No record left to read that way: at the end, or at the start going backward.
  [[nodiscard]] bool at_end(Direction toward = Direction::kForward);

  Status read(RecordNumber record);
  Status read_by_key(std::size_t key);
  // The current record (0: none) and the generation of its slot: it changes when a
  // deleted slot is taken by a new record, so that a record read again by its number can
  // be told from another record that reused the slot.
  struct Current {
    RecordNumber record = 0;
    std::uint32_t generation = 0;
  };
  [[nodiscard]] Current current() const { return {current_, current_gen_}; }
  // The file as it stands now, read under the I/O lock: its live records and its change
  // counter.
  struct State {
    std::uint32_t records = 0;
    // The file's change counter as it stands: it moves by one with every add, rewrite
    // and delete of any station (and jumps when the keys are made anew), so that a
    // reader can tell whether figures it drew from the file are still those of the file.
    std::uint64_t counter = 0;
  };
  [[nodiscard]] State state();
  [[nodiscard]] bool duplicate(std::size_t key);

  // The next read by number, next or previous holds the record it reads. limit: seconds
  // to wait for another station's hold (0: try once); nothing: wait without limit.
  Status hold(std::optional<int> limit_seconds);
  Status release();
  Status add();
  Status rewrite();
  Status erase();  // the delete operation

  // What this station holds of the file in memory: blocks of slots, sectors, the records
  // read ahead in key order and key pages. `bytes` is bounded, whatever the file size;
  // `drop` forgets all of it, so that the next reads go to the file and a pass in key
  // order starts again from a small window.
  class ReadAhead {
   public:
    explicit ReadAhead(IndexedFile& file) : file_(file) {}
    [[nodiscard]] std::size_t bytes() const;
    void drop();

   private:
    IndexedFile& file_;
  };
  [[nodiscard]] ReadAhead read_ahead() { return ReadAhead(*this); }

 private:
  using Header = FileState;
  enum class Order { kNone, kRecord, kKey };
  enum class Mode { kEnds, kBefore, kAt };
  class IoLock;

  // The paths of its files.
  [[nodiscard]] FilePaths paths() const { return {service_, name_, decl_}; }

  // The result of the operation under way, from the code and host's error its steps set.
  [[nodiscard]] Status last() const {
    return error_ == kOk ? Status{} : Status(error_, os_error_, name_);
  }

  // The pieces of an open: whether the name may be used at all (kOk, or the code that
  // refuses it); the open byte, waited for as the stale wait says; the key files, and
  // the first code that keeps them from use; the state of a file taken into use.
  int open_checked(bool exclusive);
  [[nodiscard]] int usable_name() const;
  int lock_open_byte(bool exclusive);
  int open_keys();
  void start_use();
  [[nodiscard]] bool refuses_changes(int* code, int* os_error) const;
  // The pieces of a create: the work file it is made under (-1 with the error set when
  // it cannot be had; *made_by_other when another station's create finished meanwhile),
  // and its empty key files (the code and the host's error of a failure).
  int claim_work_file(const std::string& work, bool* made_by_other);
  int make_empty_keys(int* os_error);
  // The header of key file k of a new set of key files for the state in header_.
  [[nodiscard]] KeyFile::Header new_key_header(std::size_t k) const;
  // The pieces of a rebuild: the keys in place marked damaged; every slot read once,
  // the entries of the live ones to the sorters; the free list linked anew (its first
  // slot returned); the key files built from the sorted entries.
  struct SlotScan;
  void mark_rebuilding();
  SlotScan scan_slots(std::vector<internal::EntrySorter>& sorters, internal::RunFile& runs);
  RecordNumber link_free_slots(SlotScan* scan);
  void build_keys(std::vector<internal::EntrySorter>& sorters, internal::RunFile& runs,
                  std::uint32_t live_count);
  int read_header(int* os_error);
  OsError write_header();
  void load_state();
  // Writes the change of the keys in memory and the slot write w through the journal,
  // with the exclusive lock held.
  void commit_change(const SlotStore::Write& w);
  // Runs `change` (from the journal's begin to commit_change). A write that the host refuses for
  // lack of space (a full disk, a quota, the file-size limit) before the change is marked
  // in the first key file has changed nothing that counts: the change is forgotten and
  // the operation returns kDiskFull, so that it can be made again once there is room.
  // Any other failure, and one after the mark, halts.
  bool run_change(const std::function<void()>& change);
  void forget_unwritten_change();
  // With the I/O lock held and the first key file's busy word set: repairs a change that
  // a station which died left half done, or halts when the keys are damaged. False
  // (nothing halted) when it cannot: only while opening.
  bool settle_busy(bool may_halt);
  bool repair_change();
  void mark_keys_damaged();
  void open_journal();
  std::unique_ptr<KeyFile> make_key(std::size_t k);
  void close_files();
  void forget_file();
  void ensure_open(const char* operation);
  void refresh();
  void sync_data();
  [[noreturn]] void halt(int code, int os = 0) const;

  // The blocks and sectors of slots and the key-order window (the file changed).
  void drop_blocks();

  bool find_duplicate(std::size_t key, const std::uint8_t* record, RecordNumber except);

  // Finds the neighbour of the cursor without reading it; false at the end.
  bool neighbour(bool forward, RecordNumber* n, KeyFile::Cursor* c);
  // The step of next() that the read-ahead cannot give: under the I/O lock, or a held read.
  void read_sequential(bool forward);
  // The checks every write starts with; false (and the error set) when it cannot go on.
  bool may_write(const char* operation, bool needs_current);
  // True (error 40 set) when the buffer repeats a value of a key that refuses duplicates
  // in a record other than `except`.
  bool refuses_buffer(RecordNumber except);
  // Moves record n's entries in every key from the record `before` to `after`; nothing
  // for before: entries are added, nothing for after: they are removed.
  void update_keys(const std::uint8_t* before, const std::uint8_t* after, RecordNumber n);
  // The current record, read afresh under the write lock: false with 33 when it is gone
  // (deleted, or its slot taken by another record), with 89 when another station
  // changed it since this station read it.
  bool read_current(std::vector<std::uint8_t>* record);
  bool next_in_read_ahead(bool forward);
  // Key order through the window of records read ahead: hands out the next one (or
  // error 33 when the window reached the end of the key); false when the window has
  // nothing more in that direction.
  bool next_in_window(bool forward);
  void settle_key_cursor();
  // With the I/O lock held and the state refreshed: fills the window from the entry
  // after the cursor.
  void fill_window(bool forward);
  // Takes the hold of record n; false with the error set when it cannot.
  bool take_hold(RecordNumber n);

  Service& service_;
  Env& env_;
  const FileDecl& decl_;
  std::string name_;
  std::uint64_t signature_;
  SlotGeometry geometry_;
  int fd_ = -1;
  LockKind io_kind_ = LockKind::kShared;  // the I/O lock now held
  bool marking_damage_ = false;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool keys_usable_ = false;
  bool wrote_ = false;
  bool snapshot_valid_ = false;
  Header header_;
  std::vector<std::unique_ptr<KeyFile>> keys_;
  std::vector<std::uint8_t> buffer_;

  SlotStore slots_{env_, geometry_, fd_, header_.slot_count, name_};
  // Records read ahead in key order, valid while the change counter is the one seen.
  KeyWindow window_;

  RecordNumber current_ = 0;
  std::uint32_t current_seq_ = 0;  // the version of the current record as read
  std::uint32_t current_gen_ = 0;
  HoldSet holds_{service_, fd_, name_};
  ChangeJournal journal_{env_, name_};

  Order order_ = Order::kNone;
  std::size_t key_ = 0;
  Mode mode_ = Mode::kEnds;
  RecordNumber record_cursor_ = 0;
  // The cursor in key order; while key_cursor_in_window_, the window's entry taken last,
  // copied into key_cursor_ only when the cursor is needed (settle_key_cursor).
  KeyFile::Cursor key_cursor_;
  bool key_cursor_in_window_ = false;
  std::vector<std::uint8_t> before_;

  // Scratch space of the sequential reads, kept to spare an allocation per record.
  KeyFile::Cursor seq_cursor_;
  std::vector<std::uint8_t> seq_record_;
  std::vector<std::uint8_t> seq_entry_;

  // The code and the host's error of the operation under way, set by the steps it takes.
  int error_ = 0;
  int os_error_ = 0;
  // The host's answer to the last open byte lock that another station's lock refused:
  // named by the halt of an open that failed for it, never by os_error().
  int lock_errno_ = 0;
};

}  // namespace kestrel::data
