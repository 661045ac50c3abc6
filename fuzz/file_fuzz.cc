// libFuzzer target: arbitrary bytes as a registry's data file and key file, opened and
// read every way. Damage must end in an error code or a Halt, never a crash, a hang or
// a record that fails its own checks.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/records.h"
#include "data/table.h"

namespace {

using namespace kestrel::data;

const std::string& dir() {
  static const std::string d = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrel-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return d;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t n) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes split the input between the data file and the key file.
  if (size < 2) return 0;
  const std::size_t split =
      std::min<std::size_t>(size - 2, (std::size_t{data[0]} << 8 | data[1]) * 16);
  write_file(dir() + "/FUZZ____.DAT", data + 2, split);
  write_file(dir() + "/FUZZ____.IX1", data + 2 + split, size - 2 - split);
  Service service(posix_env(), dir());
  Table<RegistryRecord> t(service, "FUZZ____");
  t.open_shared();
  if (t.error() != kOk) return 0;
  try {
    t.set_order();
    for (int i = 0; i < 10000 && (t.next(), t.error() == kOk); ++i) {
    }
    t.set_order(RegistryRecord::kRegistryKey);
    for (int i = 0; i < 10000 && (t.next(), t.error() == kOk); ++i) {
    }
    t.set_order(RegistryRecord::kRegistryKey);
    for (int i = 0; i < 10000 && (t.previous(), t.error() == kOk); ++i) {
    }
    for (RecordNumber n = 0; n < 50; ++n)
      t.read(n);
    t.rec.date = 0;
    t.position(RegistryRecord::kRegistryKey);
    t.next();
    (void)t.record_count();
  } catch (const Halt&) {
  }
  return 0;
}
