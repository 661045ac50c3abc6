#include "core/text.h"

#include <algorithm>
#include <cstring>

namespace kestrel {

std::string clip_pad(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, std::min(text.size(), n)));
  out.resize(n, ' ');
  return out;
}

void store_string(char* field, std::size_t n, std::string_view text) {
  const std::size_t len = std::min(text.size(), n);
  if (len > 0) std::memcpy(field, text.data(), len);
  std::memset(field + len, ' ', n - len);
}

std::string_view trim_right(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view trim_left(std::string_view text) {
  const auto start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view trim(std::string_view text) {
  return trim_left(trim_right(text));
}

std::string centre(std::string_view text, std::size_t w) {
  const std::string_view core = trim(text.substr(0, std::min(text.size(), w)));
  std::string out((w - core.size() + 1) / 2, ' ');
  out.append(core);
  out.resize(w, ' ');
  return out;
}

char to_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = to_upper(c);
  return out;
}

}  // namespace kestrel
