// The OFX reading through libofx: the text handed to the library as a private temporary
// file, the library's callbacks gathered into a statement, its error messages (which it
// writes to std::cerr) caught and the first one that names the fault kept.
#include <libofx/libofx.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include "exchange/ofx_statement.h"

namespace kestrel::exchange {
namespace {

// The shortest decimal text that reads back as `v`: the library keeps numbers as doubles,
// and a statement's number of up to 15 digits comes back exactly as it was written.
std::string number_text(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string t(buf, r.ptr);
  return t == "-0" ? "0" : t;
}

std::optional<std::string> number(int valid, double v) {
  if (!valid) return std::nullopt;
  return number_text(v);
}

// The library gives a date as a moment: a day alone as 10:59 UTC of that day (whatever the
// host's time zone), a time of day in its zone as that moment. Its day in UTC is then the
// statement's, which the host's zone could move across midnight.
std::optional<DayNumber> day(int valid, time_t t) {
  if (!valid) return std::nullopt;
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return std::nullopt;
  const DayNumber d = make_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (!is_valid_date(d)) return std::nullopt;
  return d;
}

const char* type_name(InvTransactionType t) {
  switch (t) {
    case OFX_BUYDEBT:
      return "BUYDEBT";
    case OFX_BUYMF:
      return "BUYMF";
    case OFX_BUYOPT:
      return "BUYOPT";
    case OFX_BUYOTHER:
      return "BUYOTHER";
    case OFX_BUYSTOCK:
      return "BUYSTOCK";
    case OFX_CLOSUREOPT:
      return "CLOSUREOPT";
    case OFX_INCOME:
      return "INCOME";
    case OFX_INVEXPENSE:
      return "INVEXPENSE";
    case OFX_JRNLFUND:
      return "JRNLFUND";
    case OFX_JRNLSEC:
      return "JRNLSEC";
    case OFX_MARGININTEREST:
      return "MARGININTEREST";
    case OFX_REINVEST:
      return "REINVEST";
    case OFX_RETOFCAP:
      return "RETOFCAP";
    case OFX_SELLDEBT:
      return "SELLDEBT";
    case OFX_SELLMF:
      return "SELLMF";
    case OFX_SELLOPT:
      return "SELLOPT";
    case OFX_SELLOTHER:
      return "SELLOTHER";
    case OFX_SELLSTOCK:
      return "SELLSTOCK";
    case OFX_SPLIT:
      return "SPLIT";
    case OFX_TRANSFER:
      return "TRANSFER";
    case OFX_INVBANKTRAN:
      return "INVBANKTRAN";
  }
  return "OTHER";
}

const char* income_name(OfxTransactionData::IncomeType t) {
  switch (t) {
    case OfxTransactionData::OFX_CGLONG:
      return "CGLONG";
    case OfxTransactionData::OFX_CGSHORT:
      return "CGSHORT";
    case OfxTransactionData::OFX_DIVIDEND:
      return "DIV";
    case OfxTransactionData::OFX_INTEREST:
      return "INTEREST";
    case OfxTransactionData::OFX_MISC:
      return "MISC";
  }
  return "MISC";
}

int on_security(const OfxSecurityData d, void* p) {
  OfxSecurity s;
  if (d.unique_id_valid) s.id = d.unique_id;
  if (d.ticker_valid) s.ticker = d.ticker;
  if (d.secname_valid) s.name = d.secname;
  s.price = number(d.unitprice_valid, d.unitprice);
  s.price_date = day(d.date_unitprice_valid, d.date_unitprice);
  static_cast<OfxStatement*>(p)->securities.push_back(std::move(s));
  return 0;
}

int on_transaction(const OfxTransactionData d, void* p) {
  OfxTransaction t;
  if (d.fi_id_valid) t.fitid = d.fi_id;
  // A bank transaction of an investment statement (cash in or out) has no investment type.
  t.type = d.invtransactiontype_valid ? type_name(d.invtransactiontype) : "INVBANKTRAN";
  if (d.unique_id_valid) t.security = d.unique_id;
  if (d.income_type_valid) t.income = income_name(d.income_type);
  t.date = day(d.date_initiated_valid, d.date_initiated);
  if (!t.date) t.date = day(d.date_posted_valid, d.date_posted);
  t.units = number(d.units_valid, d.units);
  t.price = number(d.unitprice_valid, d.unitprice);
  t.total = number(d.amount_valid, d.amount);
  static_cast<OfxStatement*>(p)->transactions.push_back(std::move(t));
  return 0;
}

int on_position(const OfxPositionData d, void* p) {
  OfxPosition s;
  if (d.unique_id_valid) s.security = d.unique_id;
  s.units = number(d.units_valid, d.units);
  s.price = number(d.unit_price_valid, d.unit_price);
  s.price_date = day(d.date_unit_price_valid, d.date_unit_price);
  static_cast<OfxStatement*>(p)->positions.push_back(std::move(s));
  return 0;
}

// The lines of the text before the one the library counts as its first: it reads a 1.x
// file from its <OFX> line on (the header left out), a 2.x file whole.
std::size_t lines_left_out(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (start == std::string_view::npos || text.substr(start, 9) != "OFXHEADER") return 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::string tag(text.substr(at, 5));
    for (char& c : tag)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (tag == "<OFX>")
      return static_cast<std::size_t>(
          std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  }
  return 0;
}

// The library's fault from its messages: the parser's error ("FILE:LINE:COLUMN:E: text") as
// LINE: text, the line counted in `text`, preferring an early end ("X" not finished but
// document ended) to the errors that follow from it; else the first error it wrote.
std::string library_fault(const std::string& messages, std::string_view text) {
  std::istringstream in(messages);
  std::string line;
  std::string parser;
  std::string first;
  while (std::getline(in, line)) {
    if (const std::size_t e = line.find(":E: "); e != std::string::npos) {
      std::string where = line.substr(0, e);  // FILE:LINE:COLUMN
      where.erase(where.rfind(':'));          // FILE:LINE
      const std::size_t at = where.rfind(':');
      const std::string number = at == std::string::npos ? std::string() : where.substr(at + 1);
      std::string fault = line.substr(e + 4);
      if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
        fault = std::to_string(std::stoul(number) + lines_left_out(text)) + ": " + fault;
      }
      if (line.find("but document ended") != std::string::npos) return fault;
      if (parser.empty()) parser = fault;
    }
    constexpr std::string_view kError = "LibOFX ERROR: ";
    if (first.empty() && line.rfind(kError, 0) == 0) first = " " + line.substr(kError.size());
  }
  return parser.empty() ? first : parser;
}

// Writes the text to a new private file of the temporary folder; its path, or empty.
std::string temporary_copy(std::string_view text) {
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kestrel-ofx-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == text.size() && close(fd) == 0;
  if (!ok) {
    unlink(path.c_str());
    return {};
  }
  return path;
}

// std::cerr written into `to` while it lives: the library writes its messages there.
class CerrTo {
 public:
  explicit CerrTo(std::ostream& to) : was_(std::cerr.rdbuf(to.rdbuf())) {}
  ~CerrTo() { std::cerr.rdbuf(was_); }
  CerrTo(const CerrTo&) = delete;
  CerrTo& operator=(const CerrTo&) = delete;

 private:
  std::streambuf* was_;
};

}  // namespace

bool read_ofx(std::string_view text, OfxStatement* out, std::string* why) {
  // The library reads a file by name: it gets a copy of the very text that was read.
  const std::string path = temporary_copy(text);
  if (path.empty()) {
    *why = "cannot write a temporary copy for the OFX library";
    return false;
  }
  for (int* flag :
       {&ofx_PARSER_msg, &ofx_DEBUG_msg, &ofx_DEBUG1_msg, &ofx_DEBUG2_msg, &ofx_DEBUG3_msg,
        &ofx_DEBUG4_msg, &ofx_DEBUG5_msg, &ofx_STATUS_msg, &ofx_INFO_msg, &ofx_WARNING_msg})
    *flag = 0;
  ofx_ERROR_msg = 1;
  ofx_show_position = 0;
  std::ostringstream messages;
  const CerrTo catching(messages);
  LibofxContextPtr context = libofx_get_new_context();
  ofx_set_security_cb(context, on_security, out);
  ofx_set_transaction_cb(context, on_transaction, out);
  ofx_set_position_cb(context, on_position, out);
  const int status = libofx_proc_file(context, path.c_str(), OFX);
  libofx_free_context(context);
  unlink(path.c_str());
  const std::string fault = library_fault(messages.str(), text);
  if (status != 0 || !fault.empty()) {
    *why = fault.empty() ? " the OFX library refused it as a statement" : fault;
    return false;
  }
  return true;
}

}  // namespace kestrel::exchange
