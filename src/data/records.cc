/*
 * Describes the three record types to the indexed-file code and converts them to and from their
 * fixed on-disk bytes. The constexpr tables give the layout and keys, and each kDecl joins them
 * with the record size. encode and decode repeat the same offsets by hand, so a layout change has
 * to be made in the table, both methods and kSize together.
 */
#include "data/records.h"

#include <cstring>

namespace kestrel::data {
namespace {

// Offset and size come after the type, then digits and decimals for a decimal. Each field starts
// where the last one ends: 34 + 7 = 41 for ACC:UP_OR_DOWN, and 42 + 8 gives the 50 of kSize.
constexpr FieldDecl kAccountFields[] = {
    {"ACC:NAME", FieldType::kString, 0, 30},
    {"ACC:NAV", FieldType::kDecimal, 30, 4, 7, 2},
    {"ACC:SHARES", FieldType::kDecimal, 34, 7, 13, 3},
    {"ACC:UP_OR_DOWN", FieldType::kString, 41, 1},
    {"ACC:ABBREVIATION", FieldType::kString, 42, 8},
};
// The number is an index into the field table, so 4 is ACC:ABBREVIATION. The order of the keys
// must match kAccountKey and kAbbrevKey.
constexpr KeyDecl kAccountKeys[] = {
    {"ACC:ACCOUNT_KEY", 0, true, true},
    {"ACC:ABBREV_KEY", 4, false, true},
};

constexpr FieldDecl kRegistryFields[] = {
    {"REG:DATE", FieldType::kLong, 0, 4},
    {"REG:TRANSACTION", FieldType::kDecimal, 4, 6, 11, 2},
    {"REG:NAV", FieldType::kDecimal, 10, 4, 7, 2},
    {"REG:SHARES", FieldType::kDecimal, 14, 5, 9, 3},
    {"REG:ACTION", FieldType::kString, 19, 12},
};
constexpr KeyDecl kRegistryKeys[] = {{"REG:REGISTRY_KEY", 0, true, true}};

constexpr FieldDecl kDefaultFields[] = {{"DEF:DEVICE", FieldType::kString, 0, 8}};
constexpr KeyDecl kDefaultKeys[] = {{"DEF:DEFAULT_KEY", 0, true, true}};

template <std::size_t N>
void put(std::uint8_t* out, const FixedString<N>& s) {
  std::memcpy(out, s.data(), N);
}
template <std::size_t N>
void get(const std::uint8_t* in, FixedString<N>& s) {
  std::memcpy(s.data(), in, N);
}
template <int T, int D>
bool get(const std::uint8_t* in, Decimal<T, D>& d) {
  // Bytes that do not unpack leave d unchanged and return false.
  const auto v = decimal::unpack_fixed<T>(in);
  if (!v) return false;
  d = Decimal<T, D>::from_units(*v);
  return true;
}

}  // namespace

const FileDecl AccountRecord::kDecl{"ACCOUNTS", "ACC", kSize, kAccountFields, kAccountKeys};
const FileDecl RegistryRecord::kDecl{"REGISTRY", "REG", kSize, kRegistryFields, kRegistryKeys};
const FileDecl DefaultRecord::kDecl{"DEFAULT", "DEF", kSize, kDefaultFields, kDefaultKeys};

void AccountRecord::encode(std::uint8_t* out) const {
  put(out + 0, name);
  nav.pack(out + 30);
  shares.pack(out + 34);
  put(out + 41, up_or_down);
  put(out + 42, abbreviation);
}

bool AccountRecord::decode(const std::uint8_t* in) {
  get(in + 0, name);
  get(in + 41, up_or_down);
  get(in + 42, abbreviation);
  // A bad nav stops before shares is read, and the strings are already replaced, so after false
  // the record is a mix of old and new values.
  return get(in + 30, nav) && get(in + 34, shares);
}

void RegistryRecord::encode(std::uint8_t* out) const {
  put_long(out + 0, date);
  transaction.pack(out + 4);
  nav.pack(out + 10);
  shares.pack(out + 14);
  put(out + 19, action);
}

bool RegistryRecord::decode(const std::uint8_t* in) {
  date = get_long(in + 0);
  get(in + 19, action);
  // All three, without branching between them: the common case is that all are valid.
  const bool ok_amount = get(in + 4, transaction);
  const bool ok_nav = get(in + 10, nav);
  const bool ok_shares = get(in + 14, shares);
  // The single & works on finished results, so one bad field does not keep the others from being
  // decoded.
  return ok_amount & ok_nav & ok_shares;
}

void DefaultRecord::encode(std::uint8_t* out) const {
  put(out, device);
}

bool DefaultRecord::decode(const std::uint8_t* in) {
  get(in, device);
  // Any 8 bytes form a valid device string, so this cannot fail.
  return true;
}

}  // namespace kestrel::data
