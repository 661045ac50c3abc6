#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

// What someone sharing a data directory plants under a name the programs use: a link to a
// file outside the directory, a link to another data file of it, a dangling link, a FIFO.
namespace kestrel::testing {

enum class Plant { kLinkOutside, kLinkToDataFile, kDanglingLink, kFifo };

inline constexpr Plant kEveryPlant[] = {Plant::kLinkOutside, Plant::kLinkToDataFile,
                                        Plant::kDanglingLink, Plant::kFifo};

inline const char* plant_name(Plant p) {
  switch (p) {
    case Plant::kLinkOutside:
      return "a link to a file outside";
    case Plant::kLinkToDataFile:
      return "a link to another data file";
    case Plant::kDanglingLink:
      return "a dangling link";
    case Plant::kFifo:
      return "a FIFO";
  }
  return "";
}

// Replaces `path` by the plant: links lead to `outside`, to `data_file` or to `gone` (a
// name that must stay missing). False when it could not be made.
inline bool plant(Plant p, const std::string& path, const std::string& outside,
                  const std::string& data_file, const std::string& gone) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  switch (p) {
    case Plant::kLinkOutside:
      std::filesystem::create_symlink(outside, path, ec);
      break;
    case Plant::kLinkToDataFile:
      std::filesystem::create_symlink(data_file, path, ec);
      break;
    case Plant::kDanglingLink:
      std::filesystem::create_symlink(gone, path, ec);
      break;
    case Plant::kFifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
  }
  return !ec;
}

}  // namespace kestrel::testing
