// Reading CSV text: quoting, line ends, the byte order mark, line numbers, broken quotes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/csv_reader.h"

namespace kestrel::exchange {
namespace {

// Each record as "line:field|field|..." or "line:!field:reason" for a broken one.
std::vector<std::string> records(std::string_view text) {
  CsvReader reader(text);
  CsvRecord r;
  std::vector<std::string> out;
  while (reader.next(&r)) {
    std::string s = std::to_string(r.line) + ":";
    if (!r.error.empty()) {
      s += "!" + std::to_string(r.error_field) + ":" + r.error;
    } else {
      for (std::size_t i = 0; i < r.fields.size(); ++i)
        s += (i ? "|" : "") + std::string(r.fields[i]);
    }
    out.push_back(s);
  }
  return out;
}

TEST(CsvReader, ReadsFieldsAsRfc4180WritesThem) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"CR LF", "a,b\r\nc,d\r\n", {"1:a|b", "2:c|d"}},
      {"LF, no end at the last", "a,b\nc,d", {"1:a|b", "2:c|d"}},
      {"empty fields", ",,\r\n", {"1:||"}},
      {"a comma at the very end", "a,", {"1:a|"}},
      {"byte order mark", "\xEF\xBB\xBFname,nav\r\n", {"1:name|nav"}},
      {"quotes doubled", "\"say \"\"hi\"\"\",x\r\n", {"1:say \"hi\"|x"}},
      {"a comma quoted", "\"a,b\",c\r\n", {"1:a,b|c"}},
      {"line breaks quoted: lines still counted",
       "\"one\r\ntwo\",x\r\n\"3\n4\"\r\nz\r\n",
       {"1:one\r\ntwo|x", "3:3\n4", "5:z"}},
      {"empty lines skipped", "a\r\n\r\n\nb\r\n", {"1:a", "4:b"}},
      {"a lone CR stays in the field", "a\rb,c\n", {"1:a\rb|c"}},
      {"UTF-8 kept", "Fonds \xC3\xA9t\xC3\xA9,1\n", {"1:Fonds \xC3\xA9t\xC3\xA9|1"}},
      {"a quote inside a field",
       "ab\"c,d\r\ne\r\n",
       {"1:!0:a quote inside a field that does not start with one", "2:e"}},
      {"text after a closing quote",
       "x,\"ab\"c,d\r\ne\r\n",
       {"1:!1:text after the closing quote of a field", "2:e"}},
      {"a quote never closed",
       "a\r\n\"bc,d\r\ne\r\n",
       {"1:a", "2:!0:a quoted field is not closed"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(records(c.text), c.want) << c.what;
}

}  // namespace
}  // namespace kestrel::exchange
