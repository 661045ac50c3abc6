/*
 * Formats CSV fields and dates into raw memory: each helper writes through a pointer that already
 * has enough room and hands back the end it reached, so that calls chain. TextBuffer grows here
 * when reserve() finds too little room, which moves the block and voids pointers handed out
 * before.
 */
#include "exchange/csv_writer.h"

#include <algorithm>

namespace kestrel::exchange {

void TextBuffer::grow(std::size_t n) {
  // Doubling keeps the copies of a growing export to about its own size in all.
  const std::size_t want = std::max({size_ + n, cap_ * 2, std::size_t{64} * 1024});
  auto bigger = std::make_unique_for_overwrite<char[]>(want);
  if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  cap_ = want;
}

namespace {

char* put_digits(char* p, int value, int width) {
  // Filled from the last digit back, so month 7 at width 2 gives 07.
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

}  // namespace

char* put_iso_date(char* p, DayNumber d) {
  const auto ymd = split_date(d);
  if (!ymd) return p;
  p = put_digits(p, ymd->year, 4);
  *p++ = '-';
  p = put_digits(p, ymd->month, 2);
  *p++ = '-';
  return put_digits(p, ymd->day, 2);
}

bool csv_needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

void append_csv_field(TextBuffer& out, std::string_view field) {
  if (!csv_needs_quotes(field)) {
    out.append(field);
    return;
  }
  // Room for the worst case, every byte a quote: a"b reserves 8 bytes and takes 6.
  char* p = out.reserve(2 * field.size() + 2);
  *p++ = '"';
  for (const char c : field) {
    if (c == '"') *p++ = '"';
    *p++ = c;
  }
  *p++ = '"';
  out.commit(p);
}

std::string csv_field(std::string_view field) {
  TextBuffer b;
  append_csv_field(b, field);
  return std::string(b.view());
}

}  // namespace kestrel::exchange
