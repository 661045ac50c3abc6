#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "data/error.h"

// The result of an operation of the indexed-file service: success, or the code of the
// failure (data/error.h) with the host's error (errno, 0 when the host reported nothing)
// and the name of the file it concerns. A success carries nothing and costs nothing to
// make or copy; only a failure holds the file's name. A result left unread does not
// compile: a caller that means to pass over one says so with (void).
namespace kestrel::data {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  explicit Status(int code, int os_error = 0, std::string file = {})
      : code_(code),
        os_error_(code == kOk ? 0 : os_error),
        file_(code == kOk ? std::string() : std::move(file)) {}

  [[nodiscard]] bool ok() const { return code_ == kOk; }
  [[nodiscard]] int code() const { return code_; }
  [[nodiscard]] bool is(Error e) const { return code_ == e; }
  [[nodiscard]] int os_error() const { return os_error_; }
  // The file the operation concerned ("" for a success).
  [[nodiscard]] const std::string& file() const { return file_; }
  // The code's text: "" for a success.
  [[nodiscard]] std::string_view text() const { return error_text(code_); }

  friend bool operator==(const Status& s, Error e) { return s.code_ == e; }

 private:
  int code_ = kOk;
  int os_error_ = 0;
  std::string file_;
};

}  // namespace kestrel::data
