// libFuzzer target: the key decoder fed what a terminal might send. The input is read as
//
//   byte 0   the character set typed in: bits 0-1, 0 or 3 UTF-8, 1 ISO-8859-1, 2 ASCII
//   reads    each: the milliseconds since the read before (a byte), the length of the
//            read (a byte, mod 64), its bytes
//
// Every key that comes out has a name and is a key of the program; no run gives more
// keys than it had bytes; a second after the last read nothing is pending; and Ins
// (ESC [ 2 ~) sent in the same read as the last bytes, whatever they were, is the last
// key decoded, so that nothing cut short ever takes the next key's sequence.
//
// Built without libFuzzer (KESTREL_FUZZ_MAIN), the program replays the files and
// directories named on its command line, such as the seed corpus in fuzz/key_corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_decoder.h"

namespace {

using namespace kestrel;
using namespace kestrel::platform;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "key_fuzz: %s\n", what);
    std::abort();
  }
}

const TerminalCharset& charset(std::uint8_t selector) {
  static const TerminalCharset utf8, latin1 = TerminalCharset::for_codeset("ISO-8859-1"),
                                     ascii = TerminalCharset::for_codeset("ANSI_X3.4-1968");
  switch (selector & 3) {
    case 1:
      return latin1;
    case 2:
      return ascii;
    default:
      return utf8;
  }
}

bool known_key(keys::Key k) {
  return keys::key_name(k).rfind("key ", 0) != 0 && k != keys::kNone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  KeyDecoder d(charset(data[0]));
  auto now = Clock::time_point{} + std::chrono::hours(1);
  std::vector<keys::Key> out;
  const auto drain = [&] {
    while (const auto k = d.next(now))
      out.push_back(*k);
  };
  std::size_t at = 1, fed = 0;
  std::string last;
  while (at < size) {
    now += std::chrono::milliseconds(data[at++]);
    const std::size_t len = at < size ? std::size_t{data[at++]} % 64 : 0;
    const std::size_t n = std::min(len, size - at);
    std::string read(reinterpret_cast<const char*>(data + at), n);
    at += n;
    const bool final_read = at >= size;
    if (final_read) read += "\x1b[2~";
    fed += read.size();
    d.feed(read, now);
    drain();
  }
  if (fed == 0) {  // no read at all: Ins alone
    d.feed("\x1b[2~", now);
    fed = 4;
  }
  now += std::chrono::seconds(1);
  drain();
  check(!d.deadline().has_value(), "bytes still pending a second after the last read");
  check(out.size() <= fed, "more keys than bytes");
  for (const keys::Key k : out)
    check(known_key(k), "a key the program does not know");
  check(!out.empty() && out.back() == keys::kIns, "the Ins sent last was not the last key");
  return 0;
}

#include "replay_main.h"
