#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"

// An investment statement of an OFX (or QFX) file as the import needs it: its securities,
// its transactions and its positions. Numbers are kept as decimal texts ("-12.34"), so
// that the import reads them exactly into its fields; dates are days.
namespace kestrel::exchange {

struct OfxSecurity {
  std::string id;                    // UNIQUEID: the CUSIP or another id unique in the statement
  std::string ticker;                // empty: none given
  std::string name;                  // SECNAME, UTF-8
  std::optional<std::string> price;  // UNITPRICE, with the day it is of
  std::optional<DayNumber> price_date;
};

struct OfxTransaction {
  std::string fitid;
  std::string type;               // the element: BUYMF, SELLMF, REINVEST, INCOME, INVBANKTRAN, ...
  std::string security;           // UNIQUEID of its SECID; empty: none
  std::string income;             // INCOMETYPE: CGLONG, CGSHORT, DIV, INTEREST, MISC; empty: none
  std::optional<DayNumber> date;  // the trade date (the settlement date when none)
  std::optional<std::string> units;
  std::optional<std::string> price;
  std::optional<std::string> total;
};

struct OfxPosition {
  std::string security;
  std::optional<std::string> units;
  std::optional<std::string> price;
  std::optional<DayNumber> price_date;
};

struct OfxStatement {
  std::vector<OfxSecurity> securities;
  std::vector<OfxTransaction> transactions;  // in the order of the file
  std::vector<OfxPosition> positions;
};

// Whether the text is an OFX file rather than a CSV one: it begins (after a byte order
// mark and blanks) with the OFX header of 1.x, an XML declaration or <OFX>.
[[nodiscard]] bool looks_like_ofx(std::string_view text);

// Reads an OFX 1.x (SGML) or 2.x (XML) text with the OFX library. False when the library
// finds a fault, or this kestrel-csv was built without it: *why is then the library's
// fault as "LINE: text" (the line of `text`) where it names a line, else " text".
bool read_ofx(std::string_view text, OfxStatement* out, std::string* why);

}  // namespace kestrel::exchange
