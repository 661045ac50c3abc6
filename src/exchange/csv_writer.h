#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/decimal.h"

// Text for the export's files, formatted straight into one growing block of memory: no
// stream per field, so that a million rows cost little more than the bytes they hold.
namespace kestrel::exchange {

class TextBuffer {
 public:
  // Room for n more bytes: write through the pointer, then hand its end to commit().
  [[nodiscard]] char* reserve(std::size_t n) {
    if (cap_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

  void append(std::string_view text) {
    char* p = reserve(text.size());
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    size_ += text.size();
  }

  [[nodiscard]] const char* data() const { return data_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }
  // Keeps the first n bytes (n no more than the size).
  void cut(std::size_t n) { size_ = n; }

 private:
  void grow(std::size_t n);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

// The most bytes put_decimal writes: a sign, 18 digits and the point.
inline constexpr std::size_t kMaxDecimalText = 20;

// units / 10^decimals as exact decimal text: "-12.50", "0.005", "7" (decimals 0). A sign
// only for a negative value, no exponent, no thousands separators, every decimal kept.
inline char* put_decimal(char* p, std::int64_t units, int decimals) {
  // The magnitude in unsigned arithmetic, where the negation of any int64 is exact.
  std::uint64_t v = static_cast<std::uint64_t>(units);
  if (units < 0) v = std::uint64_t{0} - v;
  if (units < 0) *p++ = '-';
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 || n <= decimals);
  for (int i = n - 1; i >= 0; --i) {
    *p++ = digits[i];
    if (i == decimals && decimals > 0) *p++ = '.';
  }
  return p;
}

template <int T, int D>
inline char* put_decimal(char* p, Decimal<T, D> d) {
  return put_decimal(p, d.units(), D);
}

template <int T, int D>
[[nodiscard]] std::string decimal_text(Decimal<T, D> d) {
  char text[kMaxDecimalText];
  return {text, put_decimal(text, d)};
}

// The date as YYYY-MM-DD (10 bytes); nothing for a day number that is no date.
char* put_iso_date(char* p, DayNumber d);

// A field of a CSV row (RFC 4180): as it is, or in double quotes with its quotes doubled
// when it holds a comma, a quote, a carriage return or a line feed.
[[nodiscard]] bool csv_needs_quotes(std::string_view field);
void append_csv_field(TextBuffer& out, std::string_view field);
[[nodiscard]] std::string csv_field(std::string_view field);

// Every row of the export's CSV files ends with CR LF, as RFC 4180 writes it.
inline constexpr std::string_view kCsvLineEnd = "\r\n";

}  // namespace kestrel::exchange
