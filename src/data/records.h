#pragma once

#include <array>
#include <cstdint>

#include "core/date.h"
#include "core/decimal.h"
#include "core/fixed_string.h"
#include "data/layout.h"

// The records of the three data files, their on-disk layouts and their keys.
namespace kestrel::data {

// ACCOUNTS.DAT: one record per fund, 50 bytes.
struct AccountRecord {
  FixedString<30> name;         // offset 0
  Decimal<7, 2> nav;            // offset 30, 4 bytes
  Decimal<13, 3> shares;        // offset 34, 7 bytes
  FixedString<1> up_or_down;    // offset 41: code 24 up, 25 down, '=' or blank
  FixedString<8> abbreviation;  // offset 42: names the fund's registry file

  static constexpr std::uint32_t kSize = 50;
  static const FileDecl kDecl;
  static constexpr std::size_t kAccountKey = 0;  // ACC:ACCOUNT_KEY on the name
  static constexpr std::size_t kAbbrevKey = 1;   // ACC:ABBREV_KEY, no duplicates
  void encode(std::uint8_t* out) const;
  [[nodiscard]] bool decode(const std::uint8_t* in);
  friend bool operator==(const AccountRecord&, const AccountRecord&) = default;
};

// A fund's registry: one record per transaction, 31 bytes.
struct RegistryRecord {
  DayNumber date = 0;          // offset 0, LONG
  Decimal<11, 2> transaction;  // offset 4, 6 bytes; negative for a withdrawal
  Decimal<7, 2> nav;           // offset 10, 4 bytes
  Decimal<9, 3> shares;        // offset 14, 5 bytes; negative for a withdrawal
  FixedString<12> action;      // offset 19: Deposit, Withdraw, Interest, Capital Gain

  static constexpr std::uint32_t kSize = 31;
  static const FileDecl kDecl;
  static constexpr std::size_t kRegistryKey = 0;  // REG:REGISTRY_KEY on the date
  void encode(std::uint8_t* out) const;
  [[nodiscard]] bool decode(const std::uint8_t* in);
  friend bool operator==(const RegistryRecord&, const RegistryRecord&) = default;
};

// DEFAULT.DAT: the output device, 8 bytes; the device in force is record 1.
struct DefaultRecord {
  FixedString<8> device;  // offset 0

  static constexpr std::uint32_t kSize = 8;
  static const FileDecl kDecl;
  static constexpr std::size_t kDefaultKey = 0;  // DEF:DEFAULT_KEY
  void encode(std::uint8_t* out) const;
  [[nodiscard]] bool decode(const std::uint8_t* in);
  friend bool operator==(const DefaultRecord&, const DefaultRecord&) = default;
};

}  // namespace kestrel::data
