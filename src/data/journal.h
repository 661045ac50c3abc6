#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The journal of one change to the key files: every page image and header that the
// change writes to them, kept in a file of its own beside the data file (NAME.IXJ).
// It is written before the first of those bytes reaches a key file, so a station that
// dies in the middle of a change leaves either untouched key files or a complete
// journal; the next station repairs the change from it (doc/file-format.md).
namespace kestrel::data {

struct JournalItem {
  std::uint32_t key = 0;     // key file index
  std::uint64_t offset = 0;  // where the bytes go in that key file
  std::span<const std::uint8_t> bytes;
};

struct Journal {
  std::uint64_t file_id = 0;       // the data file it belongs to
  std::uint64_t base_counter = 0;  // the change counter the change starts from
  std::uint32_t slot = 0;          // the record slot the change writes
  std::uint32_t slot_seq = 0;      // the sequence number of the slot's new copy
  std::vector<JournalItem> items;
};

// Size of the fixed part that precedes the items; it holds the whole length.
inline constexpr std::size_t kJournalHead = 44;

void encode_journal(const Journal& j, std::vector<std::uint8_t>* out);
// The whole length of the journal whose fixed part is at p (0 when it is not one).
[[nodiscard]] std::size_t journal_length(const std::uint8_t* head);
// Decodes a complete journal; false when it is torn, damaged or not a journal. The items'
// bytes point into p.
[[nodiscard]] bool decode_journal(const std::uint8_t* p, std::size_t n, Journal* out);

}  // namespace kestrel::data
