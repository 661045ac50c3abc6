/*
 * Turns a file declaration into the bytes that depend on it: layout signatures, ordered key values
 * and records filled with blank or extreme values. A key's signature starts from the record's
 * signature, so a changed field also changes the signature of each key. No state is kept between
 * calls.
 */
#include "data/layout.h"

#include <cstring>

#include "core/decimal.h"
#include "core/text.h"

namespace kestrel::data {
namespace {

// FNV-1a: a stable signature of the declaration. Part of the file formats.
struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void add(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i)
      h = (h ^ b[i]) * 1099511628211ull;
  }
  // The zero byte ends the string, so that "AB", "C" and "A", "BC" hash differently.
  void add(std::string_view s) {
    add(s.data(), s.size());
    add("\0", 1);
  }
  // Hashed as eight bytes, lowest first, so the result does not depend on the host's byte order.
  void add(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i)
      b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    add(b, 8);
  }
};

}  // namespace

// The order of the adds is part of the result. Label, prefix and keys stay out, so adding a key
// leaves this value unchanged.
std::uint64_t FileDecl::signature() const {
  Fnv f;
  f.add(record_size);
  for (const FieldDecl& fd : fields) {
    f.add(fd.name);
    f.add(static_cast<std::uint64_t>(fd.type));
    f.add(fd.offset);
    f.add(fd.size);
    f.add(fd.digits);
    f.add(fd.decimals);
  }
  return f.h;
}

std::uint64_t FileDecl::key_signature(std::size_t key) const {
  Fnv f;
  f.add(signature());
  const KeyDecl& k = keys[key];
  f.add(k.name);
  f.add(k.field);
  f.add(k.duplicates ? 1u : 0u);
  f.add(k.case_insensitive ? 1u : 0u);
  return f.h;
}

void FileDecl::key_value(std::size_t key, const std::uint8_t* record, std::uint8_t* out) const {
  const KeyDecl& k = keys[key];
  const FieldDecl& fd = fields[k.field];
  const std::uint8_t* src = record + fd.offset;
  if (fd.type == FieldType::kLong) {
    // Written high byte first: -1 gives 7F FF FF FF and 0 gives 80 00 00 00, so -1 sorts lower.
    const std::uint32_t v = long_key_word(src);
    for (int i = 0; i < 4; ++i)
      out[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    return;
  }
  for (std::size_t i = 0; i < fd.size; ++i) {
    const char c = static_cast<char>(src[i]);
    out[i] = static_cast<std::uint8_t>(k.case_insensitive ? to_upper(c) : c);
  }
}

void clear_record(const FileDecl& decl, ClearKind kind, std::uint8_t* record) {
  // Bytes that no field covers stay zero for each kind.
  std::memset(record, 0, decl.record_size);
  for (const FieldDecl& fd : decl.fields) {
    std::uint8_t* p = record + fd.offset;
    switch (fd.type) {
      case FieldType::kString:
        std::memset(p, kind == ClearKind::kBlank ? ' ' : (kind == ClearKind::kLowest ? 0 : 0xFF),
                    fd.size);
        break;
      case FieldType::kLong:
        put_long(p, kind == ClearKind::kBlank
                        ? 0
                        : (kind == ClearKind::kLowest ? INT32_MIN : INT32_MAX));
        break;
      case FieldType::kDecimal: {
        // With 5 digits the range is -99999 to 99999, counted in units of the last decimal place.
        const std::int64_t max = decimal::pow10(fd.digits) - 1;
        decimal::pack(kind == ClearKind::kBlank ? 0 : (kind == ClearKind::kLowest ? -max : max),
                      fd.digits, p);
        break;
      }
    }
  }
}

void put_long(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace kestrel::data
