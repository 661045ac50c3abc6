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
  Table(Service& service, std::string name) : file_(service, R::kDecl, std::move(name)) {
    rec = R{};
  }

  R rec;  // the record buffer

  [[nodiscard]] IndexedFile& file() { return file_; }
  [[nodiscard]] const std::string& name() const { return file_.name(); }
  void set_name(std::string name) { file_.set_name(std::move(name)); }
  [[nodiscard]] bool is_open() const { return file_.is_open(); }

  void open_shared() { file_.open_shared(); }
  void open_exclusive() { file_.open_exclusive(); }
  void create() { file_.create(); }
  void close() { file_.close(); }
  void rebuild_keys() { file_.rebuild_keys(); }

  void clear(ClearKind kind = ClearKind::kBlank) {
    file_.clear(kind);
    load();
  }
  void set_order() { file_.set_order(); }
  void set_order(std::size_t key) { file_.set_order(key); }
  void position(std::size_t key) {
    store();
    file_.position(key);
  }
  void position(std::size_t key, RecordNumber record) {
    store();
    file_.position(key, record);
  }
  void next() {
    after_read([&] { file_.next(); });
  }
  void previous() {
    after_read([&] { file_.previous(); });
  }
  void skip(long n) { file_.skip(n); }
  [[nodiscard]] bool at_end() { return file_.at_end(); }
  [[nodiscard]] bool at_start() { return file_.at_start(); }
  void read(RecordNumber n) {
    after_read([&] { file_.read(n); });
  }
  void read_by_key(std::size_t key) {
    store();
    after_read([&] { file_.read_by_key(key); });
  }
  [[nodiscard]] RecordNumber current_record() const { return file_.current_record(); }
  [[nodiscard]] std::uint32_t record_count() { return file_.record_count(); }
  [[nodiscard]] std::uint64_t change_counter() { return file_.change_counter(); }
  [[nodiscard]] bool duplicate(std::size_t key) {
    store();
    return file_.duplicate(key);
  }
  void hold(std::optional<int> limit_seconds) { file_.hold(limit_seconds); }
  void release() { file_.release(); }
  void add() {
    store();
    file_.add();
  }
  void rewrite() {
    store();
    file_.rewrite();
  }
  void erase() { file_.erase(); }
  void drop_read_ahead() { file_.drop_read_ahead(); }

  [[nodiscard]] int error() const { return file_.error(); }
  [[nodiscard]] std::string_view error_text() const { return file_.error_text(); }
  [[nodiscard]] int os_error() const { return file_.os_error(); }

 private:
  void store() { rec.encode(file_.buffer()); }
  void load() {
    // The record passed its checksum; values that do not decode were written for
    // another layout.
    if (!rec.decode(file_.buffer())) throw Halt(file_.name(), kInvalidDataFile, 0);
  }
  template <typename F>
  void after_read(F&& op) {
    op();
    if (file_.error() == kOk) load();
  }

  IndexedFile file_;
};

}  // namespace kestrel::data
