#pragma once

#include <optional>
#include <string>

#include "data/indexed_file.h"

// A data file with its typed record buffer `rec` (AccountRecord, RegistryRecord,
// DefaultRecord). Operations that take key values or records from the buffer encode
// `rec` first; operations that read records decode into it.
namespace kestrel::data {

template <typename R>
class Table {
 public:
  Table(Service& service, std::string name)
      : service_(service), file_(service, R::kDecl, std::move(name)) {
    rec = R{};
  }

  R rec;  // the record buffer

  [[nodiscard]] IndexedFile& file() { return file_; }
  [[nodiscard]] const std::string& name() const { return file_.name(); }
  void set_name(std::string name) { file_.set_name(std::move(name)); }
  // The paths of its files: the data file, the key files, the journal and the work files.
  [[nodiscard]] FilePaths paths() const { return {service_, file_.name(), R::kDecl}; }
  [[nodiscard]] bool is_open() const { return file_.opened().open; }

  Status open(Sharing sharing) { return file_.open(sharing); }
  Status create() { return file_.create(); }
  Status close() { return file_.close(); }
  Status rebuild_keys() { return file_.rebuild_keys(); }

  Status clear(ClearKind kind = ClearKind::kBlank) {
    Status s = file_.clear(kind);
    load();
    return s;
  }
  // Sequential reading from where `start` says; from a key value, the one in `rec`.
  Status position(Start start) {
    if (start.from == Start::From::kKeyValue) store();
    return file_.position(start);
  }
  Status next(Direction toward = Direction::kForward) {
    return after_read([&] { return file_.next(toward); });
  }
  Status skip(long n) { return file_.skip(n); }
  [[nodiscard]] bool at_end(Direction toward = Direction::kForward) { return file_.at_end(toward); }
  Status read(RecordNumber n) {
    return after_read([&] { return file_.read(n); });
  }
  Status read_by_key(std::size_t key) {
    store();
    return after_read([&] { return file_.read_by_key(key); });
  }
  [[nodiscard]] RecordNumber current_record() const { return file_.current().record; }
  [[nodiscard]] IndexedFile::State state() { return file_.state(); }
  [[nodiscard]] bool duplicate(std::size_t key) {
    store();
    return file_.duplicate(key);
  }
  Status hold(std::optional<int> limit_seconds) { return file_.hold(limit_seconds); }
  Status release() { return file_.release(); }
  Status add() {
    store();
    return file_.add();
  }
  Status rewrite() {
    store();
    return file_.rewrite();
  }
  Status erase() { return file_.erase(); }

 private:
  void store() { rec.encode(file_.buffer()); }
  void load() {
    // The record passed its checksum; values that do not decode were written for
    // another layout.
    if (!rec.decode(file_.buffer())) throw Halt(file_.name(), kInvalidDataFile, 0);
  }
  template <typename F>
  Status after_read(F&& op) {
    Status s = op();
    if (s.ok()) load();
    return s;
  }

  const Service& service_;
  IndexedFile file_;
};

}  // namespace kestrel::data
