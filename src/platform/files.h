#pragma once

#include <map>
#include <optional>
#include <string>

// Reading whole text files, so that the screen can read the help file without knowing the
// host's file system and tests can hand it text from memory.
namespace kestrel {

class FileSource {
 public:
  virtual ~FileSource() = default;
  // The file's whole contents, or nothing when it cannot be opened or read.
  [[nodiscard]] virtual std::optional<std::string> read_text(const std::string& path) = 0;
};

// The host's files.
[[nodiscard]] FileSource& host_files();

// Files held in memory by path; any other path cannot be found.
class MemoryFiles final : public FileSource {
 public:
  void add(std::string path, std::string text) { files_[std::move(path)] = std::move(text); }
  std::optional<std::string> read_text(const std::string& path) override {
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> files_;
};

}  // namespace kestrel
