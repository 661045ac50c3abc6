#include "data/journal.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "data/bytes.h"
#include "data/crc32c.h"
#include "data/error.h"

namespace kestrel::data {
namespace {

// Journal format (never change these constants without a new format version):
//   "KSTRLJNL", u32 version, u32 item count, u64 file id, u64 base counter, u32 slot,
//   u32 slot sequence, u32 whole length; items: u32 key, u32 length, u64 offset, bytes;
//   u32 CRC-32C of everything before it.
constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'L', 'J', 'N', 'L'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kItemHead = 16;
constexpr std::size_t kMaxLength = std::size_t{64} << 20;

}  // namespace

void encode_journal(const Journal& j, std::vector<std::uint8_t>* out) {
  std::size_t total = kJournalHead + 4;
  for (const JournalItem& it : j.items)
    total += kItemHead + it.bytes.size();
  out->assign(total, 0);
  std::uint8_t* p = out->data();
  std::memcpy(p, kMagic, 8);
  put32(p + 8, kVersion);
  put32(p + 12, static_cast<std::uint32_t>(j.items.size()));
  put64(p + 16, j.file_id);
  put64(p + 24, j.base_counter);
  put32(p + 32, j.slot);
  put32(p + 36, j.slot_seq);
  put32(p + 40, static_cast<std::uint32_t>(total));
  std::size_t at = kJournalHead;
  for (const JournalItem& it : j.items) {
    put32(p + at, it.key);
    put32(p + at + 4, static_cast<std::uint32_t>(it.bytes.size()));
    put64(p + at + 8, it.offset);
    std::memcpy(p + at + kItemHead, it.bytes.data(), it.bytes.size());
    at += kItemHead + it.bytes.size();
  }
  put32(p + at, crc32c(p, at));
}

std::size_t journal_length(const std::uint8_t* head) {
  if (std::memcmp(head, kMagic, 8) != 0 || get32(head + 8) != kVersion) return 0;
  const std::size_t n = get32(head + 40);
  return n >= kJournalHead + 4 && n <= kMaxLength ? n : 0;
}

bool decode_journal(const std::uint8_t* p, std::size_t n, Journal* out) {
  if (n < kJournalHead + 4 || journal_length(p) != n) return false;
  if (get32(p + n - 4) != crc32c(p, n - 4)) return false;
  out->file_id = get64(p + 16);
  out->base_counter = get64(p + 24);
  out->slot = get32(p + 32);
  out->slot_seq = get32(p + 36);
  out->items.clear();
  const std::uint32_t count = get32(p + 12);
  std::size_t at = kJournalHead;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + kItemHead > n - 4) return false;
    JournalItem it;
    it.key = get32(p + at);
    const std::size_t len = get32(p + at + 4);
    it.offset = get64(p + at + 8);
    if (len > n - 4 - at - kItemHead) return false;
    it.bytes = {p + at + kItemHead, len};
    out->items.push_back(it);
    at += kItemHead + len;
  }
  return at == n - 4;
}

ChangeJournal::ChangeJournal(Env& env, const std::string& name) : env_(env), name_(name) {}

ChangeJournal::~ChangeJournal() {
  close();
}

void ChangeJournal::halt(int code, int os) const {
  throw Halt(name_, code, os);
}

void ChangeJournal::open(const std::string& path) {
  if (fd_ >= 0) return;
  int fd = env_.open(path, false, nullptr);
  if (fd == -ENOENT) fd = env_.open(path, true, nullptr);
  if (fd == -EEXIST) fd = env_.open(path, false, nullptr);
  fd_ = fd >= 0 ? fd : -1;
  errno_ = fd >= 0 ? 0 : -fd;
}

void ChangeJournal::close() {
  if (fd_ >= 0) env_.close(fd_);
  fd_ = -1;
}

Status ChangeJournal::refusal() const {
  if (fd_ >= 0) return {};
  return Status(errno_ != 0 ? open_error_code(errno_) : kAccessDenied, errno_, name_);
}

void ChangeJournal::begin(KeyFile& first) {
  if (!first.header().clean) return;
  // The first change since the keys were last complete on disk: mark them incomplete
  // durably, so that a machine crash before the next clean close asks for a rebuild.
  first.header().clean = false;
  first.write_header();
  const OsError e = first.sync();
  if (!e.ok()) {
    marked_ = true;  // a failed sync is never taken back as if nothing happened
    halt(kIoError, e.code);
  }
}

void ChangeJournal::commit(Keys& keys, const Change& c, const std::function<void()>& write_record) {
  if (fd_ < 0) halt(kIoError, EACCES);
  // The key headers after the change: the new counter, and the data file's state in the
  // first one.
  const std::uint64_t counter = c.state.counter + 1;
  std::vector<KeyFile::Header> after(keys.size());
  std::vector<std::array<std::uint8_t, KeyFile::kHeaderBytes>> header_bytes(keys.size());
  Journal j;
  j.file_id = c.state.file_id;
  j.base_counter = c.state.counter;
  j.slot = c.slot;
  j.slot_seq = c.slot_seq;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (const auto& [no, bytes] : keys[k]->dirty_pages()) {
      j.items.push_back({static_cast<std::uint32_t>(k),
                         std::uint64_t{no} * KeyFile::kPageSize,
                         {bytes, KeyFile::kPageSize}});
    }
  }
  for (std::size_t k = keys.size(); k-- > 0;) {
    KeyFile::Header h = keys[k]->header();
    h.counter = counter;
    h.clean = false;
    if (k == 0) {
      h.busy = KeyFile::kIdle;
      h.slot_count = c.state.slot_count;
      h.live_count = c.state.live_count;
      h.free_head = c.state.free_head;
    }
    after[k] = h;
    keys[k]->header_bytes(h, header_bytes[k].data());
    j.items.push_back({static_cast<std::uint32_t>(k), 0, header_bytes[k]});
  }
  // 1. The journal, complete, before any byte of the change reaches a key file.
  encode_journal(j, &bytes_);
  const OsError je = env_.pwrite(fd_, bytes_.data(), bytes_.size(), 0);
  if (!je.ok()) halt(kIoError, je.code);
  // 2. Pages beyond the end of the key files: nothing refers to them yet, so that a full
  //    disk shows here, before the record is written.
  for (auto& kf : keys)
    kf->write_dirty(true);
  // 3. The busy mark: from here a station that finds this change cut short repairs it.
  marked_ = true;
  KeyFile::Header mark = keys[0]->disk_header();
  mark.busy = KeyFile::kChanging;
  keys[0]->write_header(mark);
  // 4. The record, made durable: success is reported only after this sync.
  write_record();
  // 5. The key pages and headers, the first key file last.
  for (auto& kf : keys)
    kf->write_dirty(false);
  for (std::size_t k = keys.size(); k-- > 0;) {
    keys[k]->header() = after[k];
    keys[k]->write_header();
  }
}

bool ChangeJournal::repair(Keys& keys, std::uint64_t file_id,
                           const std::function<bool(RecordNumber, std::uint32_t)>& landed) {
  if (fd_ < 0) return false;
  KeyFile& first = *keys[0];
  std::uint8_t head[kJournalHead];
  std::size_t got = 0;
  OsError e = env_.pread(fd_, head, sizeof head, 0, &got);
  if (!e.ok()) halt(kIoError, e.code);
  const std::size_t len = got == sizeof head ? journal_length(head) : 0;
  if (len == 0) return false;
  std::vector<std::uint8_t> bytes(len);
  e = env_.pread(fd_, bytes.data(), len, 0, &got);
  if (!e.ok()) halt(kIoError, e.code);
  Journal j;
  if (got != len || !decode_journal(bytes.data(), len, &j) || j.file_id != file_id ||
      j.base_counter != first.header().counter || j.slot == 0) {
    return false;
  }
  for (const JournalItem& it : j.items) {
    if (it.key >= keys.size()) return false;
  }
  // Did the record reach the data file? Then the change happened (it may have been
  // acknowledged): finish it. Otherwise nothing of it reached the key pages: undo the
  // mark.
  if (landed(j.slot, j.slot_seq)) {
    // Pages first, headers last (the journal holds them in that order).
    for (const JournalItem& it : j.items)
      keys[it.key]->write_raw(it.offset, it.bytes.data(), it.bytes.size());
  } else {
    KeyFile::Header h = first.header();
    h.busy = KeyFile::kIdle;
    first.write_header(h);
  }
  return true;
}

}  // namespace kestrel::data
