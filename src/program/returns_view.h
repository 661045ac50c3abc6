#pragma once

#include <string>
#include <vector>

#include "program/station.h"
#include "returns/returns.h"

// The returns windows' common parts: a fund's registry read for its returns, and the
// window of one fund's (or several funds') figures with the chart of value against the
// money put in.
namespace kestrel {

// Reads `registry` (open) whole in date order, for a fund whose NAV today is `nav`; a
// change by another station during the pass makes it read again.
[[nodiscard]] returns::Fund read_returns_fund(data::Table<data::RegistryRecord>& registry,
                                              Decimal<7, 2> nav);

// The returns window: the figures of `funds` over all their history and over the
// current calendar year, and the chart; `title` names them. Esc (also Ctrl-Esc, Enter)
// closes it.
void show_returns_window(Station& st, const std::string& title,
                         const std::vector<const returns::Fund*>& funds);

// A rate as the windows show it: "12.34 %", or nothing.
[[nodiscard]] std::string rate_text(const returns::Rate& rate);

}  // namespace kestrel
