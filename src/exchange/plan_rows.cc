/*
 * Packs each registry row into a few bytes and unpacks it again: push_back writes five integers
 * through zigzag and put, and Cursor::decode reads them back through get and unzigzag. Both sides
 * must keep the same field order, and both count dates from a start of 0, so rows can be read only
 * from the first one on.
 */
#include "exchange/plan_rows.h"

#include <algorithm>
#include <cstring>

namespace kestrel::exchange::import_detail {
namespace {

// The longest encoding of one row: five integers of at most ten bytes each.
constexpr std::size_t kLongestRow = 5 * 10;

// Folds the sign into the low bit so that small negatives stay short: 0, -1, 1, -2 become 0, 1, 2,
// 3.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

std::int64_t unzigzag(std::uint64_t u) {
  return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}

// Seven bits a byte, lowest first, the top bit set while more follow: 300 becomes 0xAC 0x02.
std::uint8_t* put(std::uint8_t* out, std::uint64_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(v);
  return out;
}

std::uint64_t get(const std::uint8_t* in, std::size_t* at) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = in[(*at)++];
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
}

}  // namespace

void PlanRows::push_back(const data::RegistryRecord& r) {
  std::size_t action = 0;
  while (action < actions_.size() && !(actions_[action] == r.action))
    ++action;
  if (action == actions_.size()) actions_.push_back(r.action);
  std::uint8_t row[kLongestRow];
  std::uint8_t* end = row;
  end = put(end, zigzag(static_cast<std::int64_t>(r.date) - last_date_));
  end = put(end, action);
  end = put(end, zigzag(r.transaction.units()));
  end = put(end, zigzag(r.nav.units()));
  end = put(end, zigzag(r.shares.units()));
  const auto n = static_cast<std::size_t>(end - row);
  // A row is never split over two blocks, which lets decode change blocks only between rows.
  if (blocks_.empty() || blocks_.back().used + n > kBlock)
    blocks_.push_back({std::make_unique<std::uint8_t[]>(kBlock), 0});
  Block& b = blocks_.back();
  std::memcpy(b.bytes.get() + b.used, row, n);
  b.used += n;
  last_date_ = r.date;
  ++count_;
}

void PlanRows::Cursor::decode() {
  if (at_ >= rows_->blocks_[block_].used) {
    ++block_;
    at_ = 0;
  }
  const std::uint8_t* in = rows_->blocks_[block_].bytes.get();
  date_ = static_cast<DayNumber>(date_ + unzigzag(get(in, &at_)));
  rec_.date = date_;
  rec_.action = rows_->actions_[get(in, &at_)];
  rec_.transaction = decltype(rec_.transaction)::from_units(unzigzag(get(in, &at_)));
  rec_.nav = decltype(rec_.nav)::from_units(unzigzag(get(in, &at_)));
  rec_.shares = decltype(rec_.shares)::from_units(unzigzag(get(in, &at_)));
}

}  // namespace kestrel::exchange::import_detail
