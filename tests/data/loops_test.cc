// Randomised loops over the indexed files, many rounds each: the power lost at any write
// with every unsynced sector left old or new, and a writer station killed at any moment
// while other stations keep working. Each loop counts what went wrong by kind, prints
// the counts, and fails when anything did.
//
// KESTREL_LOOP_ROUNDS sets the rounds of every loop (1000 for a long run by hand) and
// KESTREL_LOOP_SEED the seed. Every round runs in a process of its own, so that a round
// that corrupts memory or trips a sanitizer is counted as such and the loop goes on.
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
#include "data/test_dir.h"

namespace kestrel::data {
namespace {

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
int loop_rounds(int normal, int sanitized) {
  const char* v = std::getenv("KESTREL_LOOP_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : (kSanitized ? sanitized : normal);
}

std::uint32_t loop_seed() {
  const char* v = std::getenv("KESTREL_LOOP_SEED");
  return v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : 20240611u;
}

// A number below n.
std::uint32_t draw(std::mt19937& rng, std::uint64_t n) {
  return static_cast<std::uint32_t>(rng() % n);
}

std::string code_text(int code) {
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
void report(const Tally& total, const std::string& title, int rounds) {
  const std::string text = total.report(title, rounds);
  if (total.total() == 0) {
    std::cout << text;
  } else {
    ADD_FAILURE() << text;
  }
}

// Runs body in a child process and returns what it wrote; nothing, with *how saying why,
// when the child died (a signal: memory corruption found by the C library or a
// sanitizer) or did not finish within the time allowed.
std::optional<std::string> in_child(const std::function<std::string()>& body, std::string* how) {
  int fds[2];
  if (::pipe(fds) != 0) {
    *how = "no pipe";
    return std::nullopt;
  }
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid < 0) {
    *how = "no fork";
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // Nothing may leave this process but its result: it must never go on with the test.
    std::string out;
    try {
      out = "R" + body();
    } catch (const std::exception& e) {
      out = std::string("E") + e.what();
    } catch (...) {
      out = "Eunknown exception";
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
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool hung = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      hung = true;
      break;
    }
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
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
  t.open_shared();
  if (t.error() == kFileNotFound) {
    t.create();
    if (t.error() != kOk) return "create gave " + code_text(t.error());
    t.close();
    t.open_shared();
  }
  if (t.error() == kRebuildKeys) {
    t.open_exclusive();
    if (t.error() != kOk) return "46, then the exclusive open gave " + code_text(t.error());
    t.rebuild_keys();
    t.close();
    t.open_shared();
  }
  return t.error() == kOk ? "" : code_text(t.error());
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
    t.add();
    if (t.error() == kOk) m[t.current_record()] = t.rec;
  }
  // Some free slots for the adds to reuse.
  for (int i = 0; i < count / 10 && !m.empty(); ++i) {
    auto it = m.begin();
    std::advance(it, static_cast<long>(draw(rng, m.size())));
    t.read(it->first);
    t.erase();
    if (t.error() == kOk) m.erase(it);
  }
  t.close();
  if (rebuild) {
    t.open_exclusive();
    t.rebuild_keys();
    t.close();
  }
  return m;
}

void remove_key_files(const std::string& dir, const std::string& base, std::size_t keys) {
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
  t.set_order();
  for (t.next(); t.error() == kOk; t.next())
    found[t.current_record()] = t.rec;
  compare(found, acked, in_flight, tally, where);
  if (t.record_count() != found.size()) {
    tally.add(
        "record count differs from the records",
        where + ": " + std::to_string(t.record_count()) + " for " + std::to_string(found.size()));
  }
  for (std::size_t k = 0; k < R::kDecl.keys.size(); ++k) {
    const std::vector<RecordNumber> want = key_sorted(found, k);
    std::vector<RecordNumber> forwards, backwards;
    t.set_order(k);
    for (t.next(); t.error() == kOk && forwards.size() <= want.size(); t.next())
      forwards.push_back(t.current_record());
    t.set_order(k);
    for (t.previous(); t.error() == kOk && backwards.size() <= want.size(); t.previous())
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
    t.open_shared();
    tally.note("the checking open gave " + code_text(t.error()));
    if (t.error() == kRebuildKeys && rebuild_is_failure) {
      tally.add("keys not usable after the round: the next open asks for a rebuild (46)", where);
    }
    t.close();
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

// ---- power loss ------------------------------------------------------------------------

// One round: a file of 100-700 records (the keys rebuilt, or sometimes removed so that
// the writer rebuilds them), a writer doing a random sequence of adds, rewrites and
// deletes until the power goes at write N, every unsynced sector left old or new at
// random, then a fresh station's check.
template <typename R>
Tally power_round(const std::string& dir, std::uint32_t seed, const std::string& where) {
  Tally tally;
  std::mt19937 rng(seed);
  std::uint32_t serial = 1;
  Model<R> acked = make_file<R>(dir, rng, 100 + static_cast<int>(draw(rng, 601)), draw(rng, 4) != 0,
                                &serial, "I");
  const bool removed = draw(rng, 4) == 0;
  if (removed) {
    // All key files gone, or one of them: the others are of the file as it was.
    const std::size_t keys = R::kDecl.keys.size();
    if (keys == 1 || draw(rng, 3) != 0) {
      remove_key_files(dir, base_name<R>(), keys);
      tally.note("key files removed before the writer's open");
    } else {
      tally.note("one key file removed before the writer's open");
      std::filesystem::remove(dir + "/" + base_name<R>() + ".IX" +
                              std::to_string(1 + draw(rng, keys)));
    }
  }

  FaultEnv env;
  env.real_sync = false;  // the loss is modelled here; the disk need not be waited for
  env.track_unsynced = true;
  // Mostly within the first changes; sometimes the sequence completes first.
  env.crash_at_write = draw(rng, 8) == 0 ? 0 : 1 + static_cast<long>(draw(rng, 100));
  if (removed && draw(rng, 2) == 0) env.crash_at_write = 1 + draw(rng, 8);  // in the rebuild
  // Half the rounds, the write the power cuts reaches the disk in part.
  env.tear_crash_write = draw(rng, 2) == 0;
  env.tear_seed = static_cast<std::uint32_t>(rng());
  std::vector<Change<R>> in_flight;
  {
    Service s(env, dir);
    auto t = std::make_unique<Table<R>>(s, Records<R>::kName);
    bool opened = false;
    try {
      const std::string open = open_as_program(*t);
      opened = true;
      if (env.crashed) tally.note("power lost during the writer's open");
      if (!open.empty() && !env.crashed) tally.add("the writer's open gave " + open, where);
      const int ops = open.empty() ? 5 + static_cast<int>(draw(rng, 36)) : 0;
      for (int i = 0; i < ops && !env.crashed; ++i) {
        Change<R> c;
        const unsigned what = acked.empty() ? 0 : draw(rng, 10);
        if (what < 4) {
          c.op = Op::kAdd;
          c.rec = Records<R>::make(rng, 'W', serial++);
          t->rec = c.rec;
          in_flight.assign(1, c);
          t->add();
          c.n = t->current_record();
        } else {
          auto it = acked.begin();
          std::advance(it, static_cast<long>(draw(rng, acked.size())));
          c.n = it->first;
          c.op = what < 8 ? Op::kRewrite : Op::kDelete;
          c.rec = it->second;
          in_flight.assign(1, c);
          t->read(c.n);
          if (t->error() != kOk && !env.crashed) {
            tally.add("reading an acknowledged record gave " + code_text(t->error()), where);
            break;
          }
          if (c.op == Op::kRewrite) {
            Records<R>::change(c.rec, rng, serial++);
            in_flight.assign(1, c);
            t->rec = c.rec;
            t->rewrite();
          } else {
            t->erase();
          }
        }
        if (env.crashed) {  // the power went during the change: it is in flight
          tally.note(std::string("power lost during a change (") + static_cast<char>(c.op) + ")");
          break;
        }
        if (t->error() != kOk) {
          tally.add("the writer's " + std::string(1, static_cast<char>(c.op)) + " gave " +
                        code_text(t->error()),
                    where);
          in_flight.clear();
          break;
        }
        apply_change(acked, c);
        in_flight.clear();
        tally.note("changes acknowledged");
      }
      if (!env.crashed) tally.note("power lost after the changes");
      if (!env.crashed && draw(rng, 2)) t->close();  // the power goes after a clean close
    } catch (const Halt& h) {
      if (!env.crashed) tally.add("the writer halted: " + code_text(h.code()), where);
      if (env.crashed && !opened) tally.note("power lost during the writer's open");
    }
    if (env.crashed && env.tear_crash_write) tally.note("the last write reached the disk in part");
    env.crashed = true;  // nothing the station still does reaches the disk
    if (env.unsynced_sectors() > 0) tally.note("unsynced sectors at the power loss");
    env.torn_power_loss(seed ^ 0x5bd1e995u);
    t.reset();
  }
  if (draw(rng, 4) == 0) {
    // The power goes again while the next station opens: in the rebuild a 46 asks for.
    FaultEnv again;
    again.real_sync = false;
    again.track_unsynced = true;
    again.crash_at_write = 1 + draw(rng, 10);
    again.tear_crash_write = draw(rng, 2) == 0;
    again.tear_seed = static_cast<std::uint32_t>(rng());
    {
      Service s(again, dir);
      Table<R> t(s, Records<R>::kName);
      try {
        (void)open_as_program(t);
      } catch (const Halt& h) {
        if (!again.crashed)
          tally.add("the recovering station halted: " + code_text(h.code()), where);
      }
      if (again.crashed) tally.note("power lost again during the recovery");
      again.crashed = true;
      again.torn_power_loss(seed ^ 0x27d4eb2fu);
    }
  }
  (void)check_files(dir, acked, in_flight, tally, where, false);
  return tally;
}

template <typename R>
void power_loss_loop(const char* title) {
  const int rounds = loop_rounds(300, 80);
  const std::uint32_t seed = loop_seed();
  Tally total;
  for (int round = 0; round < rounds; ++round) {
    TestDir dir;
    const std::uint32_t round_seed = seed * 1000003u + static_cast<std::uint32_t>(round);
    const std::string where =
        "round " + std::to_string(round) + ", KESTREL_LOOP_SEED " + std::to_string(seed);
    std::string how;
    const auto out = in_child(
        [&] {
          ByteWriter w;
          power_round<R>(dir.path(), round_seed, where).encode(w);
          return w.bytes();
        },
        &how);
    Tally round_tally;
    ByteReader rd(out ? *out : std::string());
    if (!out || !round_tally.decode(rd))
      round_tally.add(out ? "unreadable round result" : how, where);
    total.add_round(round_tally);
  }
  report(total, title, rounds);
}

TEST(Loops, PowerLossAtAnyWriteLosesNothingAcknowledgedRegistry) {
  power_loss_loop<RegistryRecord>("power loss, REGISTRY");
}

TEST(Loops, PowerLossAtAnyWriteLosesNothingAcknowledgedAccounts) {
  power_loss_loop<AccountRecord>("power loss, ACCOUNTS");
}

// ---- killed stations -------------------------------------------------------------------

// What the writer process tells the stations' process: a change it is about to make
// ('I'), one whose call returned 0 ('K'), or why it stops by itself ('F': op tells what
// failed, n the error code). One write of a pipe up to PIPE_BUF bytes is atomic, so a
// message is whole or missing.
struct Message {
  char type = 0;
  char op = 0;
  std::uint32_t n = 0;
  std::uint8_t rec[AccountRecord::kSize] = {};
};

void send(int fd, char type, const Change<AccountRecord>& c) {
  Message m;
  m.type = type;
  m.op = static_cast<char>(c.op);
  m.n = c.n;
  c.rec.encode(m.rec);
  if (::write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(4);
}

// Failures of the writer, as told in an 'F' message.
enum WriterFailure : char {
  kWriterOpen = 'o',
  kWriterOperation = 'e',
  kWriterHalt = 'h',
  kWriterReadWrong = 'w'
};

[[noreturn]] void writer_fails(int fd, WriterFailure what, int code) {
  Change<AccountRecord> c;
  c.op = static_cast<Op>(what);
  c.n = static_cast<RecordNumber>(code);
  send(fd, 'F', c);
  _exit(3);
}

std::string writer_failure_text(char what, int code) {
  switch (what) {
    case kWriterOpen:
      return "the writer could not open: " + code_text(code);
    case kWriterOperation:
      return "the writer's operation gave " + code_text(code);
    case kWriterHalt:
      return "the writer halted: " + code_text(code);
    default:
      return "the writer read its own record wrong";
  }
}

// The writer station: random adds, rewrites and deletes of its own records ('A') until it
// is killed.
[[noreturn]] void writer_station(const std::string& dir, const Model<AccountRecord>& model,
                                 std::uint32_t seed, std::uint32_t serial, int out, pid_t round) {
  // Never outlives the round, even one that died before this line.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != round) _exit(0);
  // A station of its own, like one on another machine: none of the other stations' open
  // files (their open file descriptions, with their locks) come with the fork.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != out) ::close(fd);
  }
  Service s(posix_env(), dir);
  Table<AccountRecord> t(s, Records<AccountRecord>::kName);
  std::mt19937 rng(seed);
  try {
    t.open_shared();
    if (t.error() != kOk) writer_fails(out, kWriterOpen, t.error());
    std::vector<RecordNumber> own;
    std::map<RecordNumber, AccountRecord> mine;
    for (const auto& [n, r] : model) {
      if (Records<AccountRecord>::owner(r) != 'A') continue;
      own.push_back(n);
      mine[n] = r;
    }
    for (;;) {
      Change<AccountRecord> c;
      const unsigned what = own.empty() ? 0 : draw(rng, 10);
      std::size_t at = 0;
      if (what < 4) {
        c.op = Op::kAdd;
        c.rec = Records<AccountRecord>::make(rng, 'A', serial++);
        send(out, 'I', c);
        t.rec = c.rec;
        t.add();
        c.n = t.current_record();
      } else {
        at = draw(rng, own.size());
        c.n = own[at];
        c.op = what < 8 ? Op::kRewrite : Op::kDelete;
        t.read(c.n);
        if (t.error() != kOk) writer_fails(out, kWriterOperation, t.error());
        if (!(t.rec == mine[c.n])) writer_fails(out, kWriterReadWrong, 0);
        c.rec = t.rec;
        if (c.op == Op::kRewrite) Records<AccountRecord>::change(c.rec, rng, serial++);
        send(out, 'I', c);
        t.rec = c.rec;
        if (c.op == Op::kRewrite) {
          t.rewrite();
        } else {
          t.erase();
        }
      }
      if (t.error() != kOk) writer_fails(out, kWriterOperation, t.error());
      send(out, 'K', c);
      if (c.op == Op::kAdd) own.push_back(c.n);
      if (c.op == Op::kDelete) {
        own.erase(own.begin() + static_cast<long>(at));
        mine.erase(c.n);
      } else {
        mine[c.n] = c.rec;
      }
    }
  } catch (const Halt& h) {
    writer_fails(out, kWriterHalt, h.code());
  }
}

// What the stations of a round had acknowledged. The stations in this process apply
// their changes at once, the writer's arrive late.
struct Ledger {
  Model<AccountRecord> model;
  // Slots that another station's add took while the model still held a record of the
  // writer there: the writer's delete of that slot must arrive, or its record was
  // overwritten.
  std::map<RecordNumber, AccountRecord> displaced;

  void station_change(const Change<AccountRecord>& c) {
    const auto it = model.find(c.n);
    if (c.op == Op::kAdd && it != model.end() && Records<AccountRecord>::owner(it->second) == 'A')
      displaced[c.n] = it->second;
    apply_change(model, c);
  }
  void writer_change(const Change<AccountRecord>& c) {
    if (c.op == Op::kDelete) displaced.erase(c.n);
    // A slot that holds another station's record was deleted by the writer and reused
    // since: the writer's older news of it is out of date. (Were the other record
    // overwritten instead, the files tell at the end of the round.)
    const auto it = model.find(c.n);
    if (it != model.end() && Records<AccountRecord>::owner(it->second) != 'A') return;
    apply_change(model, c);
  }
};

// A station in the round's own process that works on while the writer lives and dies:
// scans in key order from a random place, reads by number and by key, and changes its
// own records (owner letter). A Halt ends it, as it ends the program.
class Survivor {
 public:
  Survivor(const std::string& dir, char owner, std::string role, Ledger& ledger, Tally& tally,
           std::string where, std::uint32_t seed)
      : service_(posix_env(), dir),
        owner_(owner),
        role_(std::move(role)),
        ledger_(ledger),
        model_(ledger.model),
        tally_(tally),
        where_(std::move(where)),
        rng_(seed) {}

  bool open() {
    table_ = std::make_unique<Table<AccountRecord>>(service_, Records<AccountRecord>::kName);
    try {
      const std::string open = open_as_program(*table_);
      if (open.empty()) return true;
      tally_.add("the " + role_ + " station could not open: " + open, where_);
    } catch (const Halt& h) {
      tally_.add("the " + role_ + " station halted opening: " + code_text(h.code()), where_);
    }
    table_.reset();
    return false;
  }
  [[nodiscard]] bool alive() const { return table_ != nullptr; }
  void close() { table_.reset(); }

  // Changes in flight when a halt stopped this station.
  [[nodiscard]] const std::vector<Change<AccountRecord>>& in_flight() const { return in_flight_; }

  void step() {
    if (!table_) return;
    try {
      switch (draw(rng_, 8)) {
        case 0:
        case 1:
          scan(true);
          break;
        case 2:
          scan(false);
          break;
        case 3:
          read_by_number();
          break;
        case 4:
          read_own_by_key();
          break;
        case 5:
          add();
          break;
        case 6:
          rewrite_own(false);
          break;
        default:
          rewrite_own(draw(rng_, 3) == 0);
          break;
      }
    } catch (const Halt& h) {
      tally_.add("the " + role_ + " station halted: " + code_text(h.code()), where_);
      table_.reset();  // the program ends; the kernel drops its locks
    }
  }

  void add() {
    Change<AccountRecord> c;
    c.op = Op::kAdd;
    c.rec = Records<AccountRecord>::make(rng_, owner_, serial_++);
    Table<AccountRecord>& t = *table_;
    t.rec = c.rec;
    in_flight_.assign(1, c);
    t.add();
    if (t.error() != kOk) return failed("add", t.error());
    c.n = t.current_record();
    in_flight_.clear();
    ledger_.station_change(c);
  }

  void set_serial(std::uint32_t s) { serial_ = s; }

 private:
  void failed(const char* what, int code) {
    tally_.add("the " + role_ + " station's " + what + " gave " + code_text(code), where_);
    in_flight_.clear();
  }
  std::vector<RecordNumber> own() const {
    std::vector<RecordNumber> v;
    for (const auto& [n, r] : model_) {
      if (Records<AccountRecord>::owner(r) == owner_) v.push_back(n);
    }
    return v;
  }
  // A record this station owns must read as it was written.
  void check_own(RecordNumber n, const AccountRecord& r) {
    const auto it = model_.find(n);
    if (Records<AccountRecord>::owner(r) == owner_ && (it == model_.end() || !(it->second == r))) {
      tally_.add("the " + role_ + " station read its own record wrong", where_);
    }
  }

  void scan(bool forward) {
    Table<AccountRecord>& t = *table_;
    const std::size_t key = draw(rng_, 2);
    if (model_.empty() || draw(rng_, 4) == 0) {
      t.set_order(key);
    } else {
      auto it = model_.begin();
      std::advance(it, static_cast<long>(draw(rng_, model_.size())));
      t.rec = it->second;
      t.position(key);
    }
    const std::size_t len = AccountRecord::kDecl.key_length(key);
    std::vector<std::uint8_t> last, now(len + 4);
    for (int i = 0; i < 40; ++i) {
      if (forward) {
        t.next();
      } else {
        t.previous();
      }
      if (t.error() == kRecordNotAvailable) return;
      if (t.error() != kOk) return failed(forward ? "next" : "previous", t.error());
      AccountRecord::kDecl.key_value(key, t.file().buffer(), now.data());
      const RecordNumber n = t.current_record();
      for (int b = 0; b < 4; ++b)
        now[len + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(n >> (24 - 8 * b));
      if (!last.empty() && (forward ? now <= last : now >= last)) {
        tally_.add("the " + role_ + " station read keys out of order", where_);
        return;
      }
      last = now;
      check_own(n, t.rec);
    }
  }

  void read_by_number() {
    Table<AccountRecord>& t = *table_;
    const RecordNumber top = model_.empty() ? 1 : model_.rbegin()->first + 3;
    const RecordNumber n = 1 + static_cast<RecordNumber>(draw(rng_, top));
    t.read(n);
    const auto it = model_.find(n);
    const bool mine = it != model_.end() && Records<AccountRecord>::owner(it->second) == owner_;
    if (t.error() == kOk) {
      check_own(n, t.rec);
    } else if (t.error() != kRecordNotFound || mine) {
      failed("read by number", t.error());
    }
  }

  void read_own_by_key() {
    const std::vector<RecordNumber> mine = own();
    if (mine.empty()) return;
    const RecordNumber n = mine[draw(rng_, mine.size())];
    Table<AccountRecord>& t = *table_;
    t.rec = model_.at(n);
    t.read_by_key(AccountRecord::kAbbrevKey);
    if (t.error() != kOk) return failed("read by key", t.error());
    if (t.current_record() != n || !(t.rec == model_.at(n))) {
      tally_.add("the " + role_ + " station found its own record wrong by key", where_);
    }
  }

  void rewrite_own(bool erase) {
    const std::vector<RecordNumber> mine = own();
    if (mine.empty()) return add();
    Change<AccountRecord> c;
    c.n = mine[draw(rng_, mine.size())];
    c.op = erase ? Op::kDelete : Op::kRewrite;
    c.rec = model_.at(c.n);
    Table<AccountRecord>& t = *table_;
    t.read(c.n);
    if (t.error() != kOk) return failed("read of its own record", t.error());
    check_own(c.n, t.rec);
    if (!erase) Records<AccountRecord>::change(c.rec, rng_, serial_++);
    in_flight_.assign(1, c);
    t.rec = c.rec;
    if (erase) {
      t.erase();
    } else {
      t.rewrite();
    }
    if (t.error() != kOk) return failed(erase ? "delete" : "rewrite", t.error());
    in_flight_.clear();
    ledger_.station_change(c);
  }

  Service service_;
  char owner_;
  std::string role_;
  Ledger& ledger_;
  const Model<AccountRecord>& model_;
  Tally& tally_;
  std::string where_;
  std::mt19937 rng_;
  std::uint32_t serial_ = 0;
  std::unique_ptr<Table<AccountRecord>> table_;
  std::vector<Change<AccountRecord>> in_flight_;
};

// Applies the writer's messages that have arrived; blocking: until the pipe's end.
void take_messages(int fd, bool blocking, Ledger& ledger,
                   std::optional<Change<AccountRecord>>& pending, int& acknowledged,
                   std::string& failure) {
  for (;;) {
    if (!blocking) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return;
    }
    Message m;
    if (::read(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) return;
    Change<AccountRecord> c;
    c.op = static_cast<Op>(m.op);
    c.n = m.n;
    if (m.type != 'F' && !c.rec.decode(m.rec)) return;
    if (m.type == 'F') {
      failure = writer_failure_text(m.op, static_cast<int>(m.n));
    } else if (m.type == 'I') {
      pending = c;
    } else {
      pending.reset();
      ledger.writer_change(c);
      ++acknowledged;
    }
  }
}

struct KillRoundResult {
  Tally tally;
  std::optional<Model<AccountRecord>> model;  // nothing: start a new file
};

// One round: a second station opens (rebuilding when the keys were removed), a writer
// process starts, both work, the writer is killed at a random moment, the second station
// works on, a third station opens and works, both close, and a fresh station checks the
// files. Runs in its own process.
KillRoundResult kill_round(const std::string& dir, std::optional<Model<AccountRecord>> model,
                           int round, std::uint32_t seed, const std::string& where) {
  KillRoundResult result;
  Tally& tally = result.tally;
  std::mt19937 rng(seed);
  std::uint32_t serial = static_cast<std::uint32_t>(round) * 65536u;
  if (!model) {
    for (const auto& p : std::filesystem::directory_iterator(dir))
      std::filesystem::remove(p.path());
    std::uint32_t first = 0xF000000u + static_cast<std::uint32_t>(round) * 1024u;
    model = make_file<AccountRecord>(dir, rng, 100 + static_cast<int>(draw(rng, 601)),
                                     draw(rng, 4) != 0, &first, "AB");
  } else if (draw(rng, 5) == 0) {
    remove_key_files(dir, "ACCOUNTS", AccountRecord::kDecl.keys.size());
  }
  Ledger ledger;
  ledger.model = std::move(*model);
  const Model<AccountRecord>& m = ledger.model;

  Survivor second(dir, 'B', "second", ledger, tally, where, seed ^ 0xB);
  second.set_serial(serial + 20000);
  if (!second.open()) return result;

  int fds[2];
  if (::pipe(fds) != 0) return result;
  const pid_t round_process = ::getpid();
  const pid_t writer = ::fork();
  if (writer < 0) return result;
  if (writer == 0) {
    ::close(fds[0]);
    writer_station(dir, m, seed ^ 0xA, serial, fds[1], round_process);
  }
  ::close(fds[1]);
  tally.note("the writer started");
  std::optional<Change<AccountRecord>> pending;
  int acknowledged = 0;
  std::string writer_failure;
  const auto kill_at =
      std::chrono::steady_clock::now() + std::chrono::microseconds(500 + draw(rng, 40000));
  // The kill comes on time even when the second station waits for a lock the writer
  // holds.
  std::thread killer([&] {
    std::this_thread::sleep_until(kill_at);
    ::kill(writer, SIGKILL);
  });
  while (std::chrono::steady_clock::now() < kill_at) {
    second.step();
    take_messages(fds[0], false, ledger, pending, acknowledged, writer_failure);
  }
  killer.join();
  int status = 0;
  ::waitpid(writer, &status, 0);
  take_messages(fds[0], true, ledger, pending, acknowledged, writer_failure);
  ::close(fds[0]);
  if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
    tally.add(std::string("the writer died: ") + ::strsignal(WTERMSIG(status)), where);
  } else if (!WIFSIGNALED(status)) {
    tally.add(writer_failure.empty()
                  ? "the writer ended by itself: " + std::to_string(WEXITSTATUS(status))
                  : writer_failure,
              where);
  }

  if (acknowledged > 0) tally.note("the writer acknowledged changes");
  if (second.alive()) tally.note("the second station alive after the kill");
  const int after = 3 + static_cast<int>(draw(rng, 10));
  for (int i = 0; i < after; ++i)
    second.step();
  Survivor third(dir, 'C', "third", ledger, tally, where, seed ^ 0xC);
  third.set_serial(serial + 40000);
  if (third.open()) {
    third.add();  // a change after the kill, so that the keys are marked clean at close
    for (int i = 0; i < 6; ++i)
      third.step();
  }
  for (int i = 0; i < 3; ++i)
    second.step();
  // Both stations worked on after the kill and close cleanly: the next open must find
  // the keys usable.
  const bool both_alive = second.alive() && third.alive();
  std::vector<Change<AccountRecord>> in_flight = second.in_flight();
  in_flight.insert(in_flight.end(), third.in_flight().begin(), third.in_flight().end());
  if (pending) {
    tally.note("the writer killed with a change in flight");
    in_flight.push_back(*pending);
    if (pending->op == Op::kDelete) ledger.displaced.erase(pending->n);
  }
  second.close();
  third.close();
  for (const auto& [n, r] : ledger.displaced) {
    tally.add("a station's add took the slot of another station's record",
              where + ": #" + std::to_string(n) + " held " + Records<AccountRecord>::describe(r));
  }

  result.model = check_files(dir, m, in_flight, tally, where, both_alive);
  return result;
}

TEST(Loops, KilledWriterNeverStopsTheOtherStationsOrLosesAnAcknowledgedChange) {
  const int rounds = loop_rounds(150, 80);
  const std::uint32_t seed = loop_seed();
  TestDir dir;
  Tally total;
  std::optional<Model<AccountRecord>> model;
  for (int round = 0; round < rounds; ++round) {
    if (round % 25 == 0) model.reset();  // a new file of another size now and then
    const std::uint32_t round_seed = seed * 7919u + static_cast<std::uint32_t>(round);
    const std::string where =
        "round " + std::to_string(round) + ", KESTREL_LOOP_SEED " + std::to_string(seed);
    std::string how;
    const auto out = in_child(
        [&] {
          KillRoundResult r = kill_round(dir.path(), model, round, round_seed, where);
          ByteWriter w;
          r.tally.encode(w);
          w.u32(r.model ? 1 : 0);
          if (r.model) encode_model(w, *r.model);
          return w.bytes();
        },
        &how);
    Tally round_tally;
    model.reset();
    if (out) {
      ByteReader rd(*out);
      std::uint32_t has_model = 0;
      Model<AccountRecord> next;
      if (!round_tally.decode(rd) || !rd.u32(&has_model) ||
          (has_model && !decode_model(rd, &next))) {
        round_tally.add("unreadable round result", where);
      } else if (has_model) {
        model = std::move(next);
      }
    } else {
      round_tally.add(how, where);
    }
    total.add_round(round_tally);
  }
  report(total, "killed writer with other stations open", rounds);
}

}  // namespace
}  // namespace kestrel::data
