#pragma once

#include <cstdint>
#include <string>

#include "core/picture.h"
#include "platform/keys.h"

// The value of a number field while it is typed: its integer and decimal digits and its
// sign, shown in the field's picture. The first digit or point typed replaces the value
// shown; until a key changes it, the field shows its text as it stood.
namespace kestrel::screen {

class NumberEdit {
 public:
  NumberEdit(const Picture& picture, std::string original);

  // The text the field shows (and completes with).
  [[nodiscard]] std::string shown() const { return changed_ ? value_text() : original_; }
  [[nodiscard]] bool changed() const { return changed_; }
  // A sign key: minus makes the value negative where the picture shows a sign.
  void sign(bool minus);
  // Esc: back to the value as it stood.
  void reset();
  // A digit, the point or Backspace; false when the key is refused (none of them, a
  // digit past the picture's digits, a point where it has no decimals).
  bool type(keys::Key key);

 private:
  [[nodiscard]] std::string value_text() const;
  void start_typing();

  const Picture& pic_;
  std::string original_;
  std::int64_t start_;
  std::string int_digits_, dec_digits_;
  bool in_decimals_ = false, negative_ = false, fresh_ = true, changed_ = false;
};

}  // namespace kestrel::screen
