#pragma once

#include <string>
#include <string_view>

// A fund's abbreviation names its registry file in the data directory. The fund form and
// kestrel-csv's import both store and check it by these rules.
namespace kestrel::data {

// The abbreviation as it is stored: cut or padded to 8 characters, each blank and each '.'
// made '_' (letters keep their case).
[[nodiscard]] std::string fixed_abbreviation(std::string_view typed);

// Whether a fixed abbreviation names a usable registry file: a plain file name of the data
// directory that is none of the program's own files.
[[nodiscard]] bool registry_name_usable(std::string_view fixed);

}  // namespace kestrel::data
