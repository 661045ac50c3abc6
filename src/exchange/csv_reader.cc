#include "exchange/csv_reader.h"

#include <cstring>

namespace kestrel::exchange {

namespace {

// What a reader of a source holds at least ahead of a record, and reads at a time.
constexpr std::size_t kPiece = 256 * 1024;

}  // namespace

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

CsvReader::CsvReader(CsvSource source) : source_(std::move(source)), more_(true) {
  window_.reserve(2 * kPiece);
  // The byte order mark is looked for in the first three bytes, however they come.
  while (more_ && window_.size() < 3)
    more_ = source_(&window_, kPiece);
  text_ = window_;
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

bool CsvReader::read_more() {
  if (!more_) return false;
  window_.erase(0, pos_);
  dropped_ += pos_;
  pos_ = 0;
  const std::size_t before = window_.size();
  while (more_ && window_.size() == before)
    more_ = source_(&window_, kPiece);
  text_ = window_;
  return window_.size() > before;
}

bool CsvReader::next(CsvRecord* out) {
  if (!source_) return next_held(out);
  if (more_ && text_.size() - pos_ < kPiece) (void)read_more();
  for (;;) {
    const std::size_t pos = pos_;
    const std::size_t line = line_;
    const bool got = next_held(out);
    // A record that reached the end of what is held may go on in the text after it: read
    // again from its start with more of the text.
    if (pos_ < text_.size() || !more_) return got;
    pos_ = pos;
    line_ = line;
    (void)read_more();
  }
}

void CsvReader::skip_line() {
  const std::size_t nl = text_.find('\n', pos_);
  pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
  ++line_;
}

bool CsvReader::quoted(CsvRecord* out) {
  const std::size_t start = ++pos_;  // after the opening quote
  std::string* own = nullptr;        // the field, once a doubled quote was met
  std::size_t piece = start;         // where the part not yet copied begins
  for (;;) {
    const std::size_t q = text_.find('"', pos_);
    if (q == std::string_view::npos) {
      out->error = "a quoted field is not closed";
      pos_ = text_.size();
      return false;
    }
    for (std::size_t i = pos_; i < q; ++i)
      if (text_[i] == '\n') ++line_;
    if (q + 1 < text_.size() && text_[q + 1] == '"') {
      if (!own) own = &unquoted_.emplace_back();
      own->append(text_.substr(piece, q + 1 - piece));  // up to and with one quote
      pos_ = piece = q + 2;
      continue;
    }
    if (own) {
      own->append(text_.substr(piece, q - piece));
      out->fields.emplace_back(*own);
    } else {
      out->fields.push_back(text_.substr(start, q - start));
    }
    pos_ = q + 1;
    return true;
  }
}

bool CsvReader::next_held(CsvRecord* out) {
  out->fields.clear();
  out->error.clear();
  unquoted_.clear();
  // Empty lines are no records.
  for (;;) {
    if (pos_ >= text_.size()) return false;
    if (text_[pos_] == '\n') {
      ++pos_, ++line_;
    } else if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
      pos_ += 2, ++line_;
    } else {
      break;
    }
  }
  out->line = line_;
  const char* const base = text_.data();
  const std::size_t size = text_.size();
  for (;;) {
    // One field, then the comma or the end of the record after it.
    if (pos_ < size && base[pos_] == '"') {
      if (!quoted(out)) {
        out->error_field = out->fields.size();
        return true;
      }
    } else {
      const std::size_t start = pos_;
      std::size_t i = pos_;
      while (i < size) {
        const char c = base[i];
        if (c == ',' || c == '\n' || c == '"') break;
        ++i;
      }
      if (i < size && base[i] == '"') {
        out->error = "a quote inside a field that does not start with one";
        out->error_field = out->fields.size();
        pos_ = i;
        skip_line();
        return true;
      }
      std::size_t end = i;
      if (end > start && (i == size || base[i] == '\n') && base[end - 1] == '\r') --end;
      out->fields.emplace_back(base + start, end - start);
      pos_ = i;
    }
    if (pos_ >= size) return true;
    const char c = base[pos_];
    if (c == ',') {
      ++pos_;
      if (pos_ >= size) {  // a comma at the very end: one more empty field
        out->fields.emplace_back();
        return true;
      }
      continue;
    }
    if (c == '\n') {
      ++pos_, ++line_;
      return true;
    }
    if (c == '\r' && pos_ + 1 < size && base[pos_ + 1] == '\n') {
      pos_ += 2, ++line_;
      return true;
    }
    out->error = "text after the closing quote of a field";
    out->error_field = out->fields.size() - 1;
    skip_line();
    return true;
  }
}

}  // namespace kestrel::exchange
