#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The declaration of a data file: its record layout and its keys. The service stores a
// signature of it in every data and key file, so that a file written for another layout
// is recognised (47 for the data file, 42 for a key file).
namespace kestrel::data {

enum class FieldType : std::uint8_t { kString = 1, kDecimal = 2, kLong = 3 };

struct FieldDecl {
  std::string_view name;
  FieldType type;
  std::uint16_t offset;
  std::uint16_t size;
  std::uint8_t digits = 0;  // DECIMAL(digits, decimals)
  std::uint8_t decimals = 0;
};

struct KeyDecl {
  std::string_view name;
  std::uint8_t field;  // index into the fields; keys here have one component
  bool duplicates;
  bool case_insensitive;
};

struct FileDecl {
  std::string_view label;  // ACCOUNTS, REGISTRY, DEFAULT: names the file in messages
  std::string_view prefix;
  std::uint32_t record_size;
  std::span<const FieldDecl> fields;
  std::span<const KeyDecl> keys;
  bool create = true;  // the service may create the file when it is missing

  [[nodiscard]] std::uint64_t signature() const;
  [[nodiscard]] std::uint64_t key_signature(std::size_t key) const;
  // Length of the key value in a key entry (the record number follows it).
  [[nodiscard]] std::size_t key_length(std::size_t key) const {
    return fields[keys[key].field].size;
  }
  // The key value of a record as it is ordered: strings folded to upper case when the
  // key is case-insensitive, LONG values big-endian with the sign bit flipped, so that
  // byte order is key order.
  void key_value(std::size_t key, const std::uint8_t* record, std::uint8_t* out) const;
};

enum class ClearKind { kBlank, kLowest, kHighest };
// Sets a record to blanks and zeros, or to the lowest or highest values of its fields.
void clear_record(const FileDecl& decl, ClearKind kind, std::uint8_t* record);

// Little-endian LONG fields.
[[nodiscard]] inline std::int32_t get_long(const std::uint8_t* p) {
  const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                          std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  return static_cast<std::int32_t>(v);
}
void put_long(std::uint8_t* p, std::int32_t v);
// The key value of a LONG field as a word whose big-endian bytes order as the numbers do
// (the sign bit flipped).
[[nodiscard]] inline std::uint32_t long_key_word(const std::uint8_t* field) {
  return static_cast<std::uint32_t>(get_long(field)) ^ 0x80000000u;
}

}  // namespace kestrel::data
