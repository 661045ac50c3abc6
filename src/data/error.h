#pragma once

#include <exception>
#include <string>
#include <string_view>

// Error codes of the indexed-file service and their texts. Every operation sets the
// last error code (0 = success); failures nobody can handle are thrown as a Halt.
namespace kestrel::data {

enum Error : int {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kFileLocked = 32,
  kRecordNotAvailable = 33,
  kRecordNotFound = 35,
  kInvalidDataFile = 36,
  kFileNotOpen = 37,
  kInvalidKeyFile = 38,
  kDiskFull = 39,  // a write refused for lack of space: a full disk, a quota, a size limit
  kDuplicateKey = 40,
  kInvalidKeyDeclaration = 42,
  kRecordHeld = 43,
  kInvalidFilename = 45,
  kRebuildKeys = 46,
  kInvalidRecordDeclaration = 47,
  kFileAlreadyOpen = 51,
  kNoCreateAttribute = 54,
  kExclusiveRequired = 63,
  kSharingViolation = 64,
  kInvalidExtension = 66,
  kReadOnly = 67,
  kRecordChanged = 89,  // the record changed since this station read it
  kIoError = 90,        // a read, write or sync the operating system refused
};

// The text of a code: "" for 0, the service's text otherwise.
[[nodiscard]] std::string_view error_text(int code);

// The code of an open that the operating system refused with errno `os`.
[[nodiscard]] int open_error_code(int os);
// The code of a read, write or sync the operating system refused: 90, or 4 when it is
// out of descriptors (a file that had to be opened for it).
[[nodiscard]] int io_error_code(int os);

// The code of a write the operating system refused: 39 for lack of space (a full disk, a
// quota, the file-size limit), 90 otherwise.
[[nodiscard]] int write_error_code(int os);

// The operating system's text for an errno value ("" for 0).
[[nodiscard]] std::string os_error_text(int os_code);

// A failure of the service that the program cannot handle: it ends the program after the
// halt box. `where` names the file, or the operation when no file can be named
// ("ERROR IN NEXT").
class Halt : public std::exception {
 public:
  Halt(std::string where, int code, int os_code);
  [[nodiscard]] const char* what() const noexcept override { return summary_.c_str(); }
  [[nodiscard]] const std::string& where() const { return where_; }
  [[nodiscard]] int code() const { return code_; }
  [[nodiscard]] int os_code() const { return os_code_; }
  // The lines of the halt box and the dump file after the date line:
  // where, "ERROR CODE: n text", "DOS ERROR : n text" ("DOS ERROR :" alone when the host
  // reported nothing).
  [[nodiscard]] std::string lines() const;

 private:
  std::string where_;
  int code_;
  int os_code_;
  std::string summary_;
};

}  // namespace kestrel::data
