#include "platform/files.h"

#include <fstream>
#include <sstream>

namespace kestrel {
namespace {

class HostFiles final : public FileSource {
 public:
  std::optional<std::string> read_text(const std::string& path) override {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream text;
    text << f.rdbuf();
    if (f.bad()) return std::nullopt;
    return std::move(text).str();
  }
};

}  // namespace

FileSource& host_files() {
  static HostFiles files;
  return files;
}

}  // namespace kestrel
