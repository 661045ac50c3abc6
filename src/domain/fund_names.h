#pragma once

#include <optional>
#include <string>
#include <string_view>

// A fund's abbreviation names its registry file in the data directory. The fund form and
// kestrel-csv's import both store and check it by these rules.
namespace kestrel::domain {

// The abbreviation as it is stored: cut or padded to 8 characters, each blank and each '.'
// made '_' (letters keep their case).
[[nodiscard]] std::string fixed_abbreviation(std::string_view typed);

// Whether a fixed abbreviation names a usable registry file: a plain file name of the data
// directory that is none of the program's own files.
[[nodiscard]] bool registry_name_usable(std::string_view fixed);

// Whether a fund is refused the fixed abbreviation `fixed`: a new abbreviation must name a
// usable registry file; the one a fund has stored (`stored`; none for a new fund) keeps
// working as far as it did.
[[nodiscard]] bool abbreviation_refused(std::string_view fixed,
                                        std::optional<std::string_view> stored);

}  // namespace kestrel::domain
