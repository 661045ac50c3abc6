#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "data/layout.h"
#include "data/service.h"

// The paths of the files of one data file in its service's directory: the data file,
// its key files (NAME.IX1, NAME.IX2, ...), the journal of key file changes (NAME.IXJ),
// and the work files of a create or a rebuild (NAME.IXN, NAME.IXT, NAME.IXS).
namespace kestrel::data {

class FilePaths {
 public:
  FilePaths(const Service& service, std::string_view name, const FileDecl& decl)
      : data_(service.path(name)), base_(service.path(base_of(name))), keys_(decl.keys.size()) {}

  [[nodiscard]] const std::string& data() const { return data_; }
  [[nodiscard]] std::string key(std::size_t k) const {
    return base_ + ".IX" + std::to_string(k + 1);
  }
  [[nodiscard]] std::string journal() const { return base_ + ".IXJ"; }
  // A work file: "IXN" (a create), "IXT" (a key file being built), "IXS" (sorted runs).
  [[nodiscard]] std::string work(std::string_view ext) const {
    return base_ + "." + std::string(ext);
  }
  // Every one of them, for removing them.
  [[nodiscard]] std::vector<std::string> all() const {
    std::vector<std::string> paths{data_};
    for (std::size_t k = 0; k < keys_; ++k)
      paths.push_back(key(k));
    paths.push_back(journal());
    // The work files of a create or a rebuild that a crash may have left behind.
    for (const char* ext : {"IXN", "IXT", "IXS"})
      paths.push_back(work(ext));
    return paths;
  }

  // The base name (without extension) of a file name.
  static std::string_view base_of(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
  }

 private:
  std::string data_;
  std::string base_;
  std::size_t keys_;
};

}  // namespace kestrel::data
