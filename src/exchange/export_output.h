#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "exchange/csv_writer.h"
#include "platform/env.h"

// One output of the export. A file is written crash-safe: into a new temporary file beside
// it, synced, and renamed over the file by commit(), so that the file is either the old
// one or the whole new one. Standard output is kept in memory until commit(), so that an
// export that fails sends nothing.
namespace kestrel::exchange {

class ExportOutput {
 public:
  // The file `path` (its folder must exist); nothing, with the reason in *error, when
  // the temporary file cannot be made.
  [[nodiscard]] static std::unique_ptr<ExportOutput> to_file(Env& env, const std::string& path,
                                                             std::string* error);
  // `out`, named `label` in messages.
  [[nodiscard]] static std::unique_ptr<ExportOutput> to_stream(std::ostream& out,
                                                               std::string label);
  // A temporary file never committed is removed.
  ~ExportOutput();
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;

  // Where the text goes: append to it, then call spill() now and then.
  [[nodiscard]] TextBuffer& text() { return text_; }
  // Writes the text out to the temporary file once it has grown large. A failed write is
  // kept and reported by finish().
  void spill() {
    if (fd_ >= 0 && text_.size() >= kSpillBytes) write_text();
  }

  // The place reached, and a return to it: what was written after it is dropped, so that
  // a registry read again (another station changed it meanwhile) is written once.
  [[nodiscard]] std::uint64_t mark() const { return written_ + text_.size(); }
  void rewind(std::uint64_t mark);

  // Writes and syncs the rest of the file; false with the reason in *error.
  [[nodiscard]] bool finish(std::string* error);
  // Renames the finished file over the old one, or sends the text to the stream.
  [[nodiscard]] bool commit(std::string* error);

  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  static constexpr std::size_t kSpillBytes = std::size_t{1} << 20;

  ExportOutput() = default;
  void write_text();
  void drop_temporary();

  Env* env_ = nullptr;
  std::ostream* stream_ = nullptr;
  std::string name_;       // the file, or the stream's label
  std::string temporary_;  // the file being written
  int fd_ = -1;
  bool committed_ = false;
  int write_error_ = 0;
  std::uint64_t written_ = 0;  // bytes of the file before the text held
  TextBuffer text_;
};

}  // namespace kestrel::exchange
