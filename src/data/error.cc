#include "data/error.h"

#include <cerrno>
#include <cstring>

namespace kestrel::data {

std::string_view error_text(int code) {
  switch (code) {
    case kOk:
      return "";
    case kFileNotFound:
      return "FILE NOT FOUND";
    case kPathNotFound:
      return "PATH NOT FOUND";
    case kTooManyOpenFiles:
      return "TOO MANY OPEN FILES";
    case kAccessDenied:
      return "ACCESS DENIED";
    case kFileLocked:
      return "FILE IS ALREADY LOCKED";
    case kRecordNotAvailable:
      return "RECORD NOT AVAILABLE";
    case kRecordNotFound:
      return "RECORD NOT FOUND";
    case kInvalidDataFile:
      return "INVALID DATA FILE";
    case kFileNotOpen:
      return "FILE NOT OPEN";
    case kInvalidKeyFile:
      return "INVALID KEY FILE";
    case kDiskFull:
      return "DISK FULL";
    case kDuplicateKey:
      return "CREATES DUPLICATE KEY";
    case kInvalidKeyDeclaration:
      return "INVALID KEY DECLARATION";
    case kRecordHeld:
      return "RECORD IS ALREADY HELD";
    case kInvalidFilename:
      return "INVALID FILENAME";
    case kRebuildKeys:
      return "KEY FILE MUST BE REBUILT";
    case kInvalidRecordDeclaration:
      return "INVALID RECORD DECLARATION";
    case kFileAlreadyOpen:
      return "FILE ALREADY OPEN";
    case kNoCreateAttribute:
      return "NO CREATE ATTRIBUTE";
    case kExclusiveRequired:
      return "EXCLUSIVE ACCESS REQUIRED";
    case kSharingViolation:
      return "SHARING VIOLATION";
    case kInvalidExtension:
      return "INVALID FILE EXTENSION";
    case kReadOnly:
      return "FILE OPENED READ-ONLY";
    case kRecordChanged:
      return "RECORD CHANGED BY ANOTHER STATION";
    case kIoError:
      return "INPUT/OUTPUT ERROR";
    default:
      return "UNKNOWN ERROR";
  }
}

int open_error_code(int os) {
  switch (os) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case ENAMETOOLONG:
      return kInvalidFilename;
    case EISDIR:
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:  // the name is taken by something that is not a data file
    case ELOOP:   // a symbolic link planted under the name: never followed
    case ENXIO:   // a FIFO, device or socket planted under the name: never used
      return kAccessDenied;
    case EIO:  // the first read of the file, refused by the host
      return kIoError;
    case ETXTBSY:
    case EBUSY:
      return kSharingViolation;
    default:
      return kAccessDenied;
  }
}

int io_error_code(int os) {
  return os == EMFILE || os == ENFILE ? kTooManyOpenFiles : kIoError;
}

int write_error_code(int os) {
  return os == ENOSPC || os == EDQUOT || os == EFBIG ? kDiskFull : kIoError;
}

std::string os_error_text(int os_code) {
  if (os_code == 0) return "";
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  return ::strerror_r(os_code, buf, sizeof buf);
}

Halt::Halt(std::string where, int code, int os_code)
    : where_(std::move(where)), code_(code), os_code_(os_code) {
  summary_ = where_ + ": " + std::string(error_text(code_));
}

std::string Halt::lines() const {
  std::string out = where_ + "\n";
  out += "ERROR CODE: " + std::to_string(code_) + " " + std::string(error_text(code_)) + "\n";
  // Without a host error (the service itself found the fault) the line keeps its label
  // only: a number 0 would read as an error the host reported.
  out += "DOS ERROR :";
  if (os_code_ != 0) out += " " + std::to_string(os_code_) + " " + os_error_text(os_code_);
  out += "\n";
  return out;
}

}  // namespace kestrel::data
