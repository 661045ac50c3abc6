#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

namespace kestrel {

// A STRING(N) field: exactly N code page 437 bytes, blank-padded on the right.
template <std::size_t N>
class FixedString {
 public:
  FixedString() { chars_.fill(' '); }
  FixedString(std::string_view text) { assign(text); }  // NOLINT: a field takes any text
  FixedString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  void assign(std::string_view text) { store_string(chars_.data(), N, text); }
  void fill(char c) { chars_.fill(c); }

  [[nodiscard]] std::string_view view() const { return {chars_.data(), N}; }
  // The value without trailing blanks.
  [[nodiscard]] std::string_view clipped() const { return trim_right(view()); }
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] char* data() { return chars_.data(); }
  [[nodiscard]] const char* data() const { return chars_.data(); }
  static constexpr std::size_t size() { return N; }

  friend bool operator==(const FixedString&, const FixedString&) = default;

 private:
  std::array<char, N> chars_;
};

}  // namespace kestrel
