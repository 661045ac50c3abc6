#pragma once

// What the randomised loops over the indexed files share: rounds in processes of their
// own, failures counted by kind, the records each station acknowledged, and the checks
// of the files a round leaves.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/fault_env.h"
#include "data/records.h"
#include "data/table.h"
#include "harness/test_dir.h"

namespace kestrel::data::loops {

using testing::FaultEnv;
using testing::TestDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The rounds of a loop: KESTREL_LOOP_ROUNDS, else `normal`, or `sanitized` under the
// sanitizers, which make each round several times slower.
inline int loop_rounds(int normal, int sanitized) {
  const char* v = std::getenv("KESTREL_LOOP_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : (kSanitized ? sanitized : normal);
}

inline std::uint32_t loop_seed() {
  const char* v = std::getenv("KESTREL_LOOP_SEED");
  return v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : 20240611u;
}

// A number below n.
inline std::uint32_t draw(std::mt19937& rng, std::uint64_t n) {
  return static_cast<std::uint32_t>(rng() % n);
}

inline std::string code_text(int code) {
  return code == kOk ? "0" : std::to_string(code) + " " + std::string(error_text(code));
}

// ---- bytes passed from a round's process -----------------------------------------------

class ByteWriter {
 public:
  void u32(std::uint32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    bytes_ += s;
  }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class ByteReader {
 public:
  explicit ByteReader(std::string bytes) : bytes_(std::move(bytes)) {}
  bool u32(std::uint32_t* v) {
    if (at_ + sizeof *v > bytes_.size()) return false;
    std::memcpy(v, bytes_.data() + at_, sizeof *v);
    at_ += sizeof *v;
    return true;
  }
  bool str(std::string* s) {
    std::uint32_t n = 0;
    if (!u32(&n) || at_ + n > bytes_.size()) return false;
    *s = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// ---- failures by kind ------------------------------------------------------------------

// Rounds that failed, by kind of failure, with the first such round to reproduce it; and
// rounds that saw a kind of event (what the loop exercised).
class Tally {
 public:
  void note(const std::string& event) { seen_[event] = 1; }
  void add(const std::string& kind, const std::string& where) {
    Entry& e = kinds_[kind];
    if (e.rounds++ == 0) e.first = where;
  }
  // One round's failures: each kind counts once for the round.
  void add_round(const Tally& round) {
    for (const auto& [kind, e] : round.kinds_)
      add(kind, e.first);
    for (const auto& entry : round.seen_)
      seen_[entry.first] += 1;
  }
  [[nodiscard]] int total() const {
    int n = 0;
    for (const auto& entry : kinds_)
      n += entry.second.rounds;
    return n;
  }
  [[nodiscard]] std::string report(const std::string& title, int rounds) const {
    std::string out = title + ": " + std::to_string(rounds) + " rounds, " +
                      (kinds_.empty() ? "no failures" : "failures by kind:") + "\n";
    for (const auto& [kind, e] : kinds_)
      out += "  " + std::to_string(e.rounds) + " x " + kind + " (first: " + e.first + ")\n";
    out += " rounds that saw:\n";
    for (const auto& [event, n] : seen_)
      out += "  " + std::to_string(n) + " x " + event + "\n";
    return out;
  }
  void encode(ByteWriter& w) const {
    w.u32(static_cast<std::uint32_t>(kinds_.size()));
    for (const auto& [kind, e] : kinds_) {
      w.str(kind);
      w.str(e.first);
    }
    w.u32(static_cast<std::uint32_t>(seen_.size()));
    for (const auto& entry : seen_)
      w.str(entry.first);
  }
  bool decode(ByteReader& r) {
    std::uint32_t n = 0;
    if (!r.u32(&n)) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::string kind, first;
      if (!r.str(&kind) || !r.str(&first)) return false;
      add(kind, first);
    }
    if (!r.u32(&n)) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::string event;
      if (!r.str(&event)) return false;
      note(event);
    }
    return true;
  }

 private:
  struct Entry {
    int rounds = 0;
    std::string first;
  };
  std::map<std::string, Entry> kinds_;
  std::map<std::string, int> seen_;
};

// The counts go to the output in any case, so that runs can be compared.
inline void report(const Tally& total, const std::string& title, int rounds) {
  const std::string text = total.report(title, rounds);
  if (total.total() == 0) {
    std::cout << text;
  } else {
    ADD_FAILURE() << text;
  }
}

// Starts body in a child process that writes what it returns to a pipe and ends; the
// child's id, *read_fd the pipe's end to read it from. -1 when it could not start.
// Nothing may leave the child but its result: it never goes on with the test.
inline pid_t start_child(const std::function<std::string()>& body, int* read_fd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    try {
      out = body();
    } catch (...) {
      _exit(3);
    }
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) _exit(2);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  ::close(fds[1]);
  *read_fd = fds[0];
  return pid;
}

// Runs body in a child process and returns what it wrote; nothing, with *how saying why,
// when the child died (a signal: memory corruption found by the C library or a
// sanitizer) or did not finish within the time allowed.
inline std::optional<std::string> in_child(const std::function<std::string()>& body,
                                           std::string* how) {
  int read_fd = -1;
  const pid_t pid = start_child(
      [&body]() -> std::string {
        try {
          return "R" + body();
        } catch (const std::exception& e) {
          return std::string("E") + e.what();
        } catch (...) {
          return "Eunknown exception";
        }
      },
      &read_fd);
  if (pid < 0) {
    *how = "no pipe or no fork";
    return std::nullopt;
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool hung = false;
  for (;;) {
    pollfd p{read_fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      hung = true;
      break;
    }
    char buf[4096];
    const ssize_t n = ::read(read_fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(read_fd);
  if (hung) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (hung) {
    *how = "round did not finish within 10 s";
    return std::nullopt;
  }
  if (WIFSIGNALED(status)) {
    *how = std::string("round process died: ") + ::strsignal(WTERMSIG(status));
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
    *how = "round process ended with " + std::to_string(WEXITSTATUS(status));
    return std::nullopt;
  }
  if (out[0] != 'R') {
    *how = "exception in the round: " + out.substr(1);
    return std::nullopt;
  }
  return out.substr(1);
}

// ---- records and what the stations acknowledged ----------------------------------------

template <typename R>
using Model = std::map<RecordNumber, R>;

enum class Op : char { kAdd = 'a', kRewrite = 'r', kDelete = 'd' };

// A change a station asked for; for an add, n is the record number it was given.
template <typename R>
struct Change {
  Op op = Op::kAdd;
  RecordNumber n = 0;
  R rec{};
};

template <typename R>
void apply_change(Model<R>& m, const Change<R>& c) {
  if (c.op == Op::kDelete) {
    m.erase(c.n);
  } else {
    m[c.n] = c.rec;
  }
}

template <typename R>
void encode_model(ByteWriter& w, const Model<R>& m) {
  w.u32(static_cast<std::uint32_t>(m.size()));
  std::string rec(R::kSize, '\0');
  for (const auto& [n, r] : m) {
    w.u32(n);
    r.encode(reinterpret_cast<std::uint8_t*>(rec.data()));
    w.str(rec);
  }
}

template <typename R>
bool decode_model(ByteReader& rd, Model<R>* m) {
  std::uint32_t count = 0;
  if (!rd.u32(&count)) return false;
  m->clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t n = 0;
    std::string rec;
    R r;
    if (!rd.u32(&n) || !rd.str(&rec) || rec.size() != R::kSize ||
        !r.decode(reinterpret_cast<const std::uint8_t*>(rec.data()))) {
      return false;
    }
    (*m)[n] = r;
  }
  return true;
}

// Test records of each file: a file name, new records and changes of them. Values repeat
// often, so that keys hold runs of equal values ordered by record number.
template <typename R>
struct Records;

template <>
struct Records<RegistryRecord> {
  static constexpr const char* kName = "GROWTH__";
  static RegistryRecord make(std::mt19937& rng, char /*owner*/, std::uint32_t serial) {
    static const char* const kActions[] = {"Deposit", "Withdraw", "Interest", "Capital Gain"};
    RegistryRecord r;
    r.date = make_date(1992, 1, 1) + static_cast<DayNumber>(draw(rng, 300));
    r.transaction = Decimal<11, 2>::from_units(std::int64_t{serial} * 100 + draw(rng, 100));
    r.nav = Decimal<7, 2>::from_units(1000 + draw(rng, 9000));
    r.shares = Decimal<9, 3>::from_units(draw(rng, 1000000));
    r.action = kActions[draw(rng, 4)];
    return r;
  }
  static std::string describe(const RegistryRecord& r) {
    return "date " + std::to_string(r.date) + ", " + std::to_string(r.transaction.units());
  }
  static void change(RegistryRecord& r, std::mt19937& rng, std::uint32_t serial) {
    if (draw(rng, 2)) r.date = make_date(1992, 1, 1) + static_cast<DayNumber>(draw(rng, 300));
    r.transaction = Decimal<11, 2>::from_units(std::int64_t{serial} * 100 + draw(rng, 100));
  }
};

template <>
struct Records<AccountRecord> {
  static constexpr const char* kName = "ACCOUNTS.DAT";
  static std::string abbreviation(char owner, std::uint32_t serial) {
    char a[16];
    std::snprintf(a, sizeof a, "%c%07X", owner, serial & 0xFFFFFFFu);
    return a;
  }
  static std::string name(std::mt19937& rng) {
    static const char* const kWords[] = {"Growth", "Income", "Value",  "Index",
                                         "Bond",   "Money",  "Global", "Small Cap"};
    return std::string(kWords[draw(rng, 8)]) + " Fund " + std::to_string(draw(rng, 40));
  }
  static AccountRecord make(std::mt19937& rng, char owner, std::uint32_t serial) {
    AccountRecord a;
    a.name = name(rng);
    a.nav = Decimal<7, 2>::from_units(500 + draw(rng, 9000));
    a.shares = Decimal<13, 3>::from_units(draw(rng, 100000000));
    a.up_or_down = "=";
    a.abbreviation = abbreviation(owner, serial);
    return a;
  }
  static void change(AccountRecord& a, std::mt19937& rng, std::uint32_t serial) {
    if (draw(rng, 2)) a.name = name(rng);
    a.nav = Decimal<7, 2>::from_units(500 + draw(rng, 9000));
    // Sometimes the unique key moves too; the station keeps its records.
    if (draw(rng, 4) == 0) a.abbreviation = abbreviation(a.abbreviation.view()[0], serial);
  }
  static char owner(const AccountRecord& a) { return a.abbreviation.view()[0]; }
  static std::string describe(const AccountRecord& a) {
    return a.abbreviation.str() + " " + std::string(a.name.clipped());
  }
};

// Opens the file the way the program does: shared; on 2 create; on 46 exclusive, rebuild,
// shared. "" when open, else what went wrong. A Halt of the rebuild passes.
template <typename R>
std::string open_as_program(Table<R>& t) {
  Status s = t.open(data::Sharing::kShared);
  if (s == kFileNotFound) {
    s = t.create();
    if (!s.ok()) return "create gave " + code_text(s.code());
    (void)t.close();
    s = t.open(data::Sharing::kShared);
  }
  if (s == kRebuildKeys) {
    s = t.open(data::Sharing::kExclusive);
    if (!s.ok()) return "46, then the exclusive open gave " + code_text(s.code());
    (void)t.rebuild_keys();
    (void)t.close();
    s = t.open(data::Sharing::kShared);
  }
  return s.ok() ? "" : code_text(s.code());
}

// A file with `count` records made without waiting for the disk; the keys rebuilt at the
// end unless told otherwise (leaves filled as a rebuild fills them).
template <typename R>
Model<R> make_file(const std::string& dir, std::mt19937& rng, int count, bool rebuild,
                   std::uint32_t* serial, const std::string& owners) {
  FaultEnv env;
  env.real_sync = false;
  Service s(env, dir);
  Table<R> t(s, Records<R>::kName);
  Model<R> m;
  if (!open_as_program(t).empty()) return m;
  for (int i = 0; i < count; ++i) {
    t.rec = Records<R>::make(rng, owners[static_cast<std::size_t>(i) % owners.size()], (*serial)++);
    if (t.add().ok()) m[t.current_record()] = t.rec;
  }
  // Some free slots for the adds to reuse.
  for (int i = 0; i < count / 10 && !m.empty(); ++i) {
    auto it = m.begin();
    std::advance(it, static_cast<long>(draw(rng, m.size())));
    (void)t.read(it->first);
    if (t.erase().ok()) m.erase(it);
  }
  (void)t.close();
  if (rebuild) {
    (void)t.open(data::Sharing::kExclusive);
    (void)t.rebuild_keys();
    (void)t.close();
  }
  return m;
}

inline void remove_key_files(const std::string& dir, const std::string& base, std::size_t keys) {
  for (std::size_t k = 1; k <= keys; ++k)
    std::filesystem::remove(dir + "/" + base + ".IX" + std::to_string(k));
}

template <typename R>
std::string base_name() {
  const std::string n = Records<R>::kName;
  return n.substr(0, n.find('.'));
}

// The record numbers of a model in the order of a key: by key value, then record number.
template <typename R>
std::vector<RecordNumber> key_sorted(const Model<R>& m, std::size_t key) {
  const std::size_t len = R::kDecl.key_length(key);
  std::vector<std::pair<std::vector<std::uint8_t>, RecordNumber>> v;
  std::vector<std::uint8_t> rec(R::kSize);
  for (const auto& [n, r] : m) {
    r.encode(rec.data());
    std::vector<std::uint8_t> value(len);
    R::kDecl.key_value(key, rec.data(), value.data());
    v.emplace_back(std::move(value), n);
  }
  std::sort(v.begin(), v.end());
  std::vector<RecordNumber> out;
  for (const auto& e : v)
    out.push_back(e.second);
  return out;
}

// Compares the records found with those acknowledged: each change in flight may be
// there or not. Adds one failure per kind found.
template <typename R>
void compare(const Model<R>& found, const Model<R>& acked, const std::vector<Change<R>>& in_flight,
             Tally& tally, const std::string& where) {
  std::set<RecordNumber> differ;
  for (const auto& [n, r] : acked) {
    const auto it = found.find(n);
    if (it == found.end() || !(it->second == r)) differ.insert(n);
  }
  for (const auto& entry : found) {
    if (acked.count(entry.first) == 0) differ.insert(entry.first);
  }
  for (const Change<R>& c : in_flight) {
    const auto explains = [&](RecordNumber n) {
      const auto it = found.find(n);
      if (c.op == Op::kAdd) return it != found.end() && acked.count(n) == 0 && it->second == c.rec;
      if (n != c.n) return false;
      return c.op == Op::kDelete ? it == found.end() : it != found.end() && it->second == c.rec;
    };
    for (const RecordNumber n : differ) {
      if (explains(n)) {
        differ.erase(n);
        break;
      }
    }
  }
  std::map<std::string, std::pair<int, std::string>> kinds;
  for (const RecordNumber n : differ) {
    const auto a = acked.find(n);
    const auto f = found.find(n);
    const char* kind = a == acked.end()   ? "a record that was never acknowledged"
                       : f == found.end() ? "an acknowledged record lost"
                                          : "an acknowledged record changed";
    auto& k = kinds[kind];
    if (k.first++ == 0) {
      k.second = "#" + std::to_string(n) +
                 " acknowledged: " + (a == acked.end() ? "none" : Records<R>::describe(a->second)) +
                 ", found: " + (f == found.end() ? "none" : Records<R>::describe(f->second));
    }
  }
  for (const auto& [kind, k] : kinds)
    tally.add(kind, where + ": " + std::to_string(k.first) + " records, e.g. " + k.second);
}

// Reads the whole file: by record number, and each key forwards and backwards; checks
// the keys against the records and the records against what was acknowledged.
template <typename R>
Model<R> check_contents(Table<R>& t, const Model<R>& acked, const std::vector<Change<R>>& in_flight,
                        Tally& tally, const std::string& where) {
  Model<R> found;
  (void)t.position(data::Start::records());
  while (t.next().ok())
    found[t.current_record()] = t.rec;
  compare(found, acked, in_flight, tally, where);
  if (t.state().records != found.size()) {
    tally.add(
        "record count differs from the records",
        where + ": " + std::to_string(t.state().records) + " for " + std::to_string(found.size()));
  }
  for (std::size_t k = 0; k < R::kDecl.keys.size(); ++k) {
    const std::vector<RecordNumber> want = key_sorted(found, k);
    std::vector<RecordNumber> forwards, backwards;
    (void)t.position(data::Start::key(k));
    while (t.next().ok() && forwards.size() <= want.size())
      forwards.push_back(t.current_record());
    (void)t.position(data::Start::key(k));
    while (t.next(data::Direction::kBackward).ok() && backwards.size() <= want.size())
      backwards.push_back(t.current_record());
    std::reverse(backwards.begin(), backwards.end());
    const std::string key = " (key " + std::to_string(k + 1) + ")";
    if (forwards != want) {
      tally.add("key order forwards differs from the records",
                where + key + ": " + std::to_string(forwards.size()) + " entries for " +
                    std::to_string(want.size()) + " records");
    }
    if (backwards != want) {
      tally.add("key order backwards differs from the records",
                where + key + ": " + std::to_string(backwards.size()) + " entries for " +
                    std::to_string(want.size()) + " records");
    }
  }
  return found;
}

// A fresh station's look at the files with nobody else open: opened the way the program
// does (46 rebuilds; 38 or 36 is a failure), then check_contents. The records found, or
// nothing when the file could not be read.
template <typename R>
std::optional<Model<R>> check_files(const std::string& dir, const Model<R>& acked,
                                    const std::vector<Change<R>>& in_flight, Tally& tally,
                                    const std::string& where, bool rebuild_is_failure) {
  Service s(posix_env(), dir);
  Table<R> t(s, Records<R>::kName);
  try {
    const Status checking = t.open(data::Sharing::kShared);
    tally.note("the checking open gave " + code_text(checking.code()));
    if (checking == kRebuildKeys && rebuild_is_failure) {
      tally.add("keys not usable after the round: the next open asks for a rebuild (46)", where);
    }
    (void)t.close();
    const std::string open = open_as_program(t);
    if (!open.empty()) {
      tally.add("open after the round gave " + open, where);
      return std::nullopt;
    }
    return check_contents(t, acked, in_flight, tally, where);
  } catch (const Halt& h) {
    tally.add("halt while checking the files: " + code_text(h.code()), where);
    return std::nullopt;
  }
}

}  // namespace kestrel::data::loops
