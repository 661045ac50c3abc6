#pragma once

#include <cstddef>
#include <deque>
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

class CsvReader {
 public:
  explicit CsvReader(std::string_view text);

  // The next record; false at the end of the text.
  bool next(CsvRecord* out);

  // How far the reading got, in bytes of the text.
  [[nodiscard]] std::size_t position() const { return pos_; }

 private:
  // Reads the quoted field that starts at pos_ (on its opening quote).
  bool quoted(CsvRecord* out);
  void skip_line();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::deque<std::string> unquoted_;
};

}  // namespace kestrel::exchange
