// Included at the end of a fuzz target: built without libFuzzer (KESTREL_FUZZ_MAIN), the
// target is a plain program that replays the files named on its command line, and each
// file of each directory named, such as its seed corpus.
#pragma once

#ifdef KESTREL_FUZZ_MAIN
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  int runs = 0;
  const auto replay = [&](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++runs;
  };
  for (int i = 1; i < argc; ++i) {
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& e : std::filesystem::directory_iterator(argv[i]))
        replay(e.path());
    } else {
      replay(argv[i]);
    }
  }
  std::printf("%s: %d inputs replayed\n",
              argc > 0 ? std::filesystem::path(argv[0]).filename().c_str() : "replay", runs);
  return 0;
}
#endif
