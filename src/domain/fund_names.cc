#include "domain/fund_names.h"

#include "core/text.h"

namespace kestrel::domain {

std::string fixed_abbreviation(std::string_view typed) {
  std::string out = clip_pad(typed, 8);
  for (char& c : out) {
    if (c == ' ' || c == '.') c = '_';
  }
  return out;
}

bool registry_name_usable(std::string_view fixed) {
  // The registry is the file of the abbreviation's name in the data directory: a plain
  // file name there, and none of the program's own files (compared as a case-blind
  // network file system would).
  if (fixed.find('/') != std::string_view::npos || fixed.find('\0') != std::string_view::npos)
    return false;
  const std::string name = to_upper(trim_right(fixed)) + ".DAT";
  for (const char* own :
       {"ACCOUNTS.DAT", "DEFAULT.DAT", "KESTREL.HLP", "KESTREL.DMP", "KSTEMP.TMP"})
    if (name == own) return false;
  return true;
}

bool abbreviation_refused(std::string_view fixed, std::optional<std::string_view> stored) {
  return (!stored || fixed != *stored) && !registry_name_usable(fixed);
}

}  // namespace kestrel::domain
