#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Reading CSV text (RFC 4180): fields separated by commas, a field in double quotes when
// it holds a comma, a quote (doubled) or a line break; records ending CR LF or LF. A byte
// order mark at the start is skipped; empty lines are skipped.
namespace kestrel::exchange {

struct CsvRecord {
  std::size_t line = 0;  // the line the record starts on, from 1
  // The fields, unquoted: views into the text, or into the reader's own storage for a
  // field whose quotes were doubled. Valid until the next record is read.
  std::vector<std::string_view> fields;
  // A record whose quoting is broken: the reason, and the field (from 0) where it is.
  std::string error;
  std::size_t error_field = 0;
};

// Where a reader of a long text gets it, piece by piece: appends up to `max` more bytes
// to *to; false once there are no more (the end, or a failure that the source keeps).
using CsvSource = std::function<bool(std::string* to, std::size_t max)>;

class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  // Reads the text from `source` as it goes, holding only a window of it around the
  // record being read (and any record whole, however long), so that a file of any size
  // takes the same memory. The records are those of the whole text read at once.
  explicit CsvReader(CsvSource source);

  // The next record; false at the end of the text.
  bool next(CsvRecord* out);

  // How far the reading got, in bytes of the text.
  [[nodiscard]] std::size_t position() const { return dropped_ + pos_; }

 private:
  // Reads the quoted field that starts at pos_ (on its opening quote).
  bool quoted(CsvRecord* out);
  void skip_line();
  // The next record of the text held, read as next() reads it.
  bool next_held(CsvRecord* out);
  // Drops what was read and reads on from the source; false when it has no more.
  bool read_more();

  CsvSource source_;
  bool more_ = false;   // the source may give more text
  std::string window_;  // the text held from a source, from dropped_ on
  std::size_t dropped_ = 0;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::deque<std::string> unquoted_;
};

}  // namespace kestrel::exchange
