// Reading CSV text: quoting, line ends, the byte order mark, line numbers, broken quotes;
// the same text read from a source in pieces; the import's text in code page 437 and its
// compact rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cp437.h"
#include "exchange/csv_reader.h"
#include "exchange/import_values.h"
#include "exchange/plan_rows.h"

namespace kestrel::exchange {
namespace {

// Each record as "line:field|field|..." or "line:!field:reason" for a broken one.
// Read whole, or (piece > 0) from a source that gives it `piece` bytes at a time.
std::vector<std::string> records(std::string_view text, std::size_t piece = 0) {
  std::size_t at = 0;
  CsvReader reader =
      piece == 0 ? CsvReader(text) : CsvReader([&](std::string* to, std::size_t max) {
        const std::size_t n = std::min({piece, max, text.size() - at});
        to->append(text.substr(at, n));
        at += n;
        return n > 0;
      });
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
  for (const Case& c : cases) {
    EXPECT_EQ(records(c.text), c.want) << c.what;
    // A record, a line end or the byte order mark cut anywhere by the pieces.
    for (std::size_t piece : {1U, 2U, 3U, 5U})
      EXPECT_EQ(records(c.text, piece), c.want) << c.what << ", in pieces of " << piece;
  }
}

TEST(CsvReader, ARecordLongerThanWhatIsHeldIsReadWhole) {
  const std::string field(700 * 1024, 'x');
  const std::string text = "a,b\r\n\"" + field + "\r\n" + field + "\",c\r\nd\r\n";
  const std::vector<std::string> want = {"1:a|b", "2:" + field + "\r\n" + field + "|c", "4:d"};
  EXPECT_EQ(records(text, 100 * 1024), want);
}

// The import takes printable ASCII into code page 437 as it is, without a lookup: the same
// bytes that the conversion gives, and only for those.
TEST(ImportText, PrintableAsciiIsTheSameInCodePage437) {
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(printable_ascii(one), c >= 0x20 && c <= 0x7E) << c;
    if (printable_ascii(one)) {
      EXPECT_EQ(utf8_to_cp437(one), one) << c;
    }
  }
  EXPECT_EQ(to_cp437("Fonds \xC3\xA9t\xC3\xA9"), utf8_to_cp437("Fonds \xC3\xA9t\xC3\xA9"));
  std::string why;
  EXPECT_FALSE(read_stored_text("a\tb", &why));
  EXPECT_EQ(read_stored_text("Growth Fund", &why), "Growth Fund");
}

// The rows of a plan come back as they went in: any figures and dates in any order, the
// actions as given, across the blocks they are kept in.
TEST(PlanRows, GivesBackEveryRowAsItWasAdded) {
  std::vector<data::RegistryRecord> in;
  const char* const actions[] = {"Deposit", "Withdraw", "Interest", "Capital Gain", "Other"};
  constexpr std::int64_t kBig[] = {0, 1, -1, 99'999'999'999, -99'999'999'999, 4096, -300};
  for (int i = 0; i < 20000; ++i) {
    data::RegistryRecord r;
    r.date = i % 3 == 0 ? 2000000 - i : (i % 7) * 40000 - 100;
    r.transaction = decltype(r.transaction)::from_units(kBig[i % 7] * (i % 2 ? 1 : -1));
    r.nav = decltype(r.nav)::from_units(kBig[(i + 3) % 7] % 1'000'000'000);
    r.shares = decltype(r.shares)::from_units(kBig[(i + 5) % 7] % 1'000'000'000'000 + i);
    r.action = actions[i % 5];
    in.push_back(r);
  }
  import_detail::PlanRows rows;
  EXPECT_TRUE(rows.empty());
  for (const data::RegistryRecord& r : in)
    rows.push_back(r);
  ASSERT_EQ(rows.size(), in.size());
  std::vector<data::RegistryRecord> out(rows.begin(), rows.end());
  EXPECT_EQ(out, in);
}

}  // namespace
}  // namespace kestrel::exchange
