/*
 * Checks the fixed byte layout of the account, registry and default records, then the texts made
 * for halts and error codes. The record tests encode a struct into a plain byte array of the
 * declared size, compare single bytes, decode the array into a second struct, or build keys from
 * it through the record's declaration. The last two tests need no record: one appends a halt
 * report to a dump file in a test directory, the other walks a table of codes and texts.
 */
#include "data/records.h"

#include <gtest/gtest.h>

#include <array>

namespace kestrel::data {
namespace {

TEST(Records, LayoutsHaveTheirSizesAndOffsets) {
  // The sizes are the sums of the field widths: 30 + 4 + 7 + 1 + 8 = 50 bytes for an account and 4
  // + 6 + 4 + 5 + 12 = 31 for a registry entry.
  EXPECT_EQ(AccountRecord::kDecl.record_size, 50u);
  EXPECT_EQ(RegistryRecord::kDecl.record_size, 31u);
  EXPECT_EQ(DefaultRecord::kDecl.record_size, 8u);
  for (const FileDecl* d : {&AccountRecord::kDecl, &RegistryRecord::kDecl, &DefaultRecord::kDecl}) {
    std::uint32_t end = 0;
    for (const FieldDecl& f : d->fields) {
      EXPECT_EQ(f.offset, end) << f.name;  // fields follow each other without gaps
      if (f.type == FieldType::kDecimal) {
        // A decimal takes one sign nibble plus one nibble per digit, rounded up to whole bytes: 7
        // digits need (7 + 2) / 2 = 4 bytes, 13 digits need 7.
        EXPECT_EQ(f.size, (f.digits + 2) / 2) << f.name;
      }
      end = f.offset + f.size;
    }
    EXPECT_EQ(end, d->record_size) << d->label;
  }
}

TEST(Records, AccountEncodesAtItsOffsets) {
  AccountRecord a;
  a.name = "Growth Fund";
  a.nav = Decimal<7, 2>::from_double(12.34);
  a.shares = Decimal<13, 3>::from_double(-1.5);
  a.up_or_down = "\x18";
  a.abbreviation = "GROWTH__";
  std::array<std::uint8_t, 50> b{};
  a.encode(b.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 30),
            "Growth Fund" + std::string(19, ' '));
  // The NAV fills bytes 30 to 33 with two digits to a byte, so 12.34 is stored as 00 00 12 34.
  EXPECT_EQ(b[30], 0x00);
  EXPECT_EQ(b[32], 0x12);
  EXPECT_EQ(b[33], 0x34);
  EXPECT_EQ(b[34] >> 4, 0xD);  // negative shares
  EXPECT_EQ(b[41], 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 42), 8), "GROWTH__");
  AccountRecord back;
  ASSERT_TRUE(back.decode(b.data()));
  EXPECT_EQ(back, a);
  // Byte 31 lies inside the NAV, and its nibbles A and B are not decimal digits, so decode must
  // refuse the record instead of returning a wrong number.
  b[31] = 0xAB;  // not a digit
  EXPECT_FALSE(back.decode(b.data()));
}

TEST(Records, RegistryRoundTripsAndKeysByDateInOrder) {
  RegistryRecord r;
  r.date = make_date(1992, 1, 5);
  r.transaction = Decimal<11, 2>::from_double(-100.0);
  r.nav = Decimal<7, 2>::from_double(12.5);
  r.shares = Decimal<9, 3>::from_double(-8.0);
  r.action = "Withdraw";
  std::array<std::uint8_t, 31> b{};
  r.encode(b.data());
  RegistryRecord back;
  ASSERT_TRUE(back.decode(b.data()));
  EXPECT_EQ(back, r);

  // Key values order like the dates, negative ones included.
  const auto key_of = [](DayNumber d) {
    // std::array compares byte by byte, unsigned, so a plain copy of a signed number would not do
    // as a key: the leading FF of -5 would sort after the 00 of 0.
    std::array<std::uint8_t, 31> rec{};
    put_long(rec.data(), d);
    std::array<std::uint8_t, 4> k{};
    RegistryRecord::kDecl.key_value(0, rec.data(), k.data());
    return k;
  };
  EXPECT_LT(key_of(-5), key_of(0));
  EXPECT_LT(key_of(0), key_of(4));
  EXPECT_LT(key_of(4), key_of(70000));
  EXPECT_LT(key_of(INT32_MIN), key_of(INT32_MAX));
}

TEST(Records, StringKeysFoldCase) {
  std::array<std::uint8_t, 50> a{}, b{};
  AccountRecord x;
  x.abbreviation = "abc_____";
  x.encode(a.data());
  x.abbreviation = "ABC_____";
  x.encode(b.data());
  std::array<std::uint8_t, 8> ka{}, kb{};
  // The abbreviations differ only in case, so equal keys make them duplicates of each other in
  // this index.
  AccountRecord::kDecl.key_value(AccountRecord::kAbbrevKey, a.data(), ka.data());
  AccountRecord::kDecl.key_value(AccountRecord::kAbbrevKey, b.data(), kb.data());
  EXPECT_EQ(ka, kb);
}

TEST(Records, ClearVariants) {
  std::array<std::uint8_t, 31> b{};
  clear_record(RegistryRecord::kDecl, ClearKind::kLowest, b.data());
  RegistryRecord low;
  ASSERT_TRUE(low.decode(b.data()));
  EXPECT_EQ(low.date, INT32_MIN);
  using Amount = Decimal<11, 2>;
  // The alias keeps the comma of the template arguments out of the macro call, where it would
  // split the argument in two.
  EXPECT_EQ(low.transaction.units(), -Amount::kMaxUnits);
  clear_record(RegistryRecord::kDecl, ClearKind::kHighest, b.data());
  RegistryRecord high;
  ASSERT_TRUE(high.decode(b.data()));
  EXPECT_EQ(high.date, INT32_MAX);
  // The highest text is all FF bytes over the full width of 12, so view() must return it
  // untrimmed.
  EXPECT_EQ(high.action.view(), std::string(12, '\xFF'));
  clear_record(RegistryRecord::kDecl, ClearKind::kBlank, b.data());
  RegistryRecord blank;
  ASSERT_TRUE(blank.decode(b.data()));
  EXPECT_EQ(blank, RegistryRecord{});
}

}  // namespace
}  // namespace kestrel::data

#include <fstream>
#include <sstream>

#include "data/halt_report.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

TEST(HaltReport, IsAppendedToTheDumpFile) {
  testing::TestDir dir;
  Service service(posix_env(), dir.path());
  const Halt halt("ERROR IN NEXT", kInvalidKeyFile, 5);
  const std::string text = halt_report(halt, make_date(1992, 9, 30), make_time(14, 7, 9));
  // The month is padded with a space but the time with zeros; 38 is the halt's own code, 5 the
  // system error with the platform's text.
  EXPECT_EQ(text,
            " 9/30/92 14:07:09\nERROR IN NEXT\nERROR CODE: 38 INVALID KEY FILE\n"
            "DOS ERROR : 5 Input/output error\n");
  EXPECT_TRUE(append_halt_dump(service, halt, make_date(1992, 9, 30), make_time(14, 7, 9)).ok());
  // The same halt goes in twice, because a single call could not tell appending from overwriting.
  EXPECT_TRUE(append_halt_dump(service, halt, make_date(1992, 9, 30), make_time(14, 7, 9)).ok());
  std::ifstream f(dir.file("KESTREL.DMP"));
  std::stringstream all;
  all << f.rdbuf();
  EXPECT_EQ(all.str(), text + "\n" + text + "\n");
}

TEST(ErrorText, EveryCodeHasItsText) {
  const std::pair<int, const char*> cases[] = {
      {0, ""},
      {2, "FILE NOT FOUND"},
      {3, "PATH NOT FOUND"},
      {4, "TOO MANY OPEN FILES"},
      {5, "ACCESS DENIED"},
      {32, "FILE IS ALREADY LOCKED"},
      {33, "RECORD NOT AVAILABLE"},
      {35, "RECORD NOT FOUND"},
      {36, "INVALID DATA FILE"},
      {37, "FILE NOT OPEN"},
      {38, "INVALID KEY FILE"},
      {40, "CREATES DUPLICATE KEY"},
      {42, "INVALID KEY DECLARATION"},
      {43, "RECORD IS ALREADY HELD"},
      {45, "INVALID FILENAME"},
      {46, "KEY FILE MUST BE REBUILT"},
      {47, "INVALID RECORD DECLARATION"},
      {51, "FILE ALREADY OPEN"},
      {54, "NO CREATE ATTRIBUTE"},
      {63, "EXCLUSIVE ACCESS REQUIRED"},
      {64, "SHARING VIOLATION"},
      {66, "INVALID FILE EXTENSION"},
      {67, "FILE OPENED READ-ONLY"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(error_text(code), text) << code;
}

}  // namespace
}  // namespace kestrel::data
