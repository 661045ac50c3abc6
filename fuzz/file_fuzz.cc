// libFuzzer target: a data file and its keys put through a sequence of operations, with
// or without damage to the files first. The input is read as
//
//   byte 0     bit 0: ACCOUNTS (two keys) or a registry (one key); bit 1: rebuild the
//              keys after filling the file (leaves filled as a rebuild fills them);
//              bits 2-4: number of damage flips (0-7)
//   byte 1     records to fill the file with first: 3 x the byte (0-765)
//   flips      4 bytes each: file (byte mod (keys + 1): 0 the data file, k key file k),
//              where (u16, a fraction of the file's length), the byte to xor in
//   operations 3 bytes each: opcode, a, b (see run())
//
// Without damage every operation must give what a model of the records says, and at the
// end every record is there with its value and every key in either direction equals the
// records sorted. With damage only the service's own error codes and Halt may come of
// it, never a crash, a sanitizer report, or a record that its slot never held (and with
// only the key files damaged, never any record but the one last written).
//
// Built without libFuzzer (KESTREL_FUZZ_MAIN), the program replays the files and
// directories named on its command line, such as the seed corpus in fuzz/corpus.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/records.h"
#include "data/table.h"

namespace {

using namespace kestrel;
using namespace kestrel::data;

// The real host without waiting for the disk: nothing here survives the process anyway.
class NoSyncEnv : public EnvWrapper {
 public:
  NoSyncEnv() : EnvWrapper(posix_env()) {}
  OsError sync(int) override { return {}; }
};

// The files of the runs (run/) and copies of the files as filled (cache/), in memory
// when /dev/shm is there; named by the process, removed at exit or, when the process was
// stopped (a crash found, or the fuzzer's own way out), by the next one.
class WorkDir {
 public:
  WorkDir() {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    const std::string prefix = "kestrel-fuzz-";
    for (const auto& e : std::filesystem::directory_iterator(base)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        std::error_code ec;
        std::filesystem::remove_all(e.path(), ec);
      }
    }
    root_ = (base / (prefix + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(root_);
    std::filesystem::create_directory(root_);
    run_ = root_ + "/run";
    cache_ = root_ + "/cache";
    std::filesystem::create_directory(run_);
    std::filesystem::create_directory(cache_);
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  [[nodiscard]] const std::string& run() const { return run_; }
  [[nodiscard]] const std::string& cache() const { return cache_; }

 private:
  std::string root_, run_, cache_;
};

const WorkDir& work() {
  static const WorkDir d;
  return d;
}

// Replaces the files of directory `to` by copies of those of `from`.
void copy_files(const std::string& from, const std::string& to) {
  for (const auto& p : std::filesystem::directory_iterator(to))
    std::filesystem::remove(p.path());
  for (const auto& p : std::filesystem::directory_iterator(from))
    std::filesystem::copy_file(p.path(), to / p.path().filename());
}

// A broken promise of the service: the fuzzer reports the input.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "file_fuzz: %s\n", what.c_str());
  std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool more() const { return at_ < size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

template <typename R>
struct Records;

template <>
struct Records<RegistryRecord> {
  static constexpr const char* kName = "FUZZ____";
  static RegistryRecord make(std::uint8_t a, std::uint8_t b, std::uint32_t serial) {
    RegistryRecord r;
    r.date = make_date(1992, 1, 1) + a % 64;  // few dates: runs of equal keys
    r.transaction = Decimal<11, 2>::from_units(std::int64_t{serial} * 256 + b);
    r.nav = Decimal<7, 2>::from_units(1000 + b);
    r.shares = Decimal<9, 3>::from_units(std::int64_t{a} * 1000 + b);
    r.action = (b & 1) ? "Deposit" : "Withdraw";
    return r;
  }
  // No key refuses duplicates.
  static bool clashes(const RegistryRecord&, const RegistryRecord&) { return false; }
};

template <>
struct Records<AccountRecord> {
  static constexpr const char* kName = "ACCOUNTS.DAT";
  static AccountRecord make(std::uint8_t a, std::uint8_t b, std::uint32_t serial) {
    static const char* const kWords[] = {"Growth", "Income", "Value",  "Index",
                                         "Bond",   "Money",  "Global", "Small Cap"};
    AccountRecord r;
    r.name = std::string(kWords[a % 8]) + " " + std::to_string(b % 16);
    r.nav = Decimal<7, 2>::from_units(std::int64_t{serial} % 100000);
    r.shares = Decimal<13, 3>::from_units(std::int64_t{a} * 256 + b);
    r.up_or_down = "=";
    // Mostly unique; with bit 7 of a, one of 64 abbreviations, so that some adds and
    // rewrites are refused as duplicates.
    char abbrev[16];
    if (a & 0x80) {
      std::snprintf(abbrev, sizeof abbrev, "D%02X", b % 64);
    } else {
      std::snprintf(abbrev, sizeof abbrev, "U%07X", serial & 0xFFFFFFFu);
    }
    r.abbreviation = abbrev;
    return r;
  }
  static bool clashes(const AccountRecord& x, const AccountRecord& y) {
    return x.abbreviation == y.abbreviation;
  }
};

template <typename R>
class Run {
 public:
  Run(Input& in, int flips) : in_(in), flips_(flips), t_(service_, Records<R>::kName) {}

  void go(int fill, bool rebuild) {
    // Filling is most of the time of a run: filled files are kept, and copied for the
    // inputs that ask for the same again.
    static std::map<std::pair<int, bool>, Filled> filled;
    const std::string cache = work().cache() + "/" + std::string(R::kDecl.label) + "-" +
                              std::to_string(fill) + (rebuild ? "-rebuilt" : "");
    const auto it = filled.find({fill, rebuild});
    if (it != filled.end()) {
      copy_files(cache, work().run());
      history_ = it->second.history;
      serial_ = it->second.serial;
      for (const auto& [n, r] : it->second.model)
        put(n, r);
    } else {
      make(fill, rebuild);
      std::filesystem::create_directories(cache);
      copy_files(work().run(), cache);
      filled[{fill, rebuild}] = Filled{model_, history_, serial_};
    }
    damage();
    try {
      if (!open().ok()) return;
      // Enough for every kind of sequence, and short enough for many runs a second.
      for (int i = 0; i < kMaxOperations && in_.more(); ++i) {
        const std::uint8_t op = in_.byte();
        const std::uint8_t a = in_.byte();
        const std::uint8_t b = in_.byte();
        step(op, a, b);
      }
      if (!damaged_) check_all();
    } catch (const Halt&) {
      if (!damaged_) fail("halt without damage");
    }
  }

 private:
  using Model = std::map<RecordNumber, R>;
  using History = std::map<RecordNumber, std::vector<R>>;
  using Entry = std::pair<std::vector<std::uint8_t>, RecordNumber>;  // key value, record
  static constexpr int kMaxOperations = 300;
  struct Filled {
    Model model;
    History history;
    std::uint32_t serial = 0;
  };

  // A new file of `fill` records, closed.
  void make(int fill, bool rebuild) {
    for (const auto& p : std::filesystem::directory_iterator(work().run()))
      std::filesystem::remove(p.path());
    if (!t_.create().ok()) fail("create");
    for (int i = 0; i < fill; ++i) {
      t_.rec = Records<R>::make(static_cast<std::uint8_t>(i * 37),
                                static_cast<std::uint8_t>(i * 11), serial_++);
      t_.rec = unique(t_.rec);
      if (!t_.add().ok()) fail("fill");
      written(t_.current_record(), t_.rec);
    }
    (void)t_.close();
    if (rebuild) {
      (void)t_.open(data::Sharing::kExclusive);
      (void)t_.rebuild_keys();
      (void)t_.close();
    }
  }

  // Applies the flips named by the input to the closed files.
  void damage() {
    const std::size_t keys = R::kDecl.keys.size();
    for (int i = 0; i < flips_; ++i) {
      const std::size_t file = in_.byte() % (keys + 1);
      const unsigned where = in_.byte() | unsigned{in_.byte()} << 8;
      std::uint8_t x = in_.byte();
      if (x == 0) x = 0x80;
      const std::string path = file == 0 ? t_.paths().data() : t_.paths().key(file - 1);
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      if (ec || size == 0) continue;
      const auto offset = static_cast<std::streamoff>((size * where) >> 16);
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      char c = 0;
      f.seekg(offset);
      f.get(c);
      f.seekp(offset);
      f.put(static_cast<char>(c ^ static_cast<char>(x)));
      damaged_ = true;
      if (file == 0) data_damaged_ = true;
    }
  }

  // Opens the way the program does; the result of its last step, a failure when the file
  // cannot be used (damage only).
  Status open() {
    Status s = t_.open(data::Sharing::kShared);
    if (s == kRebuildKeys) s = rebuild();
    if (!s.ok()) code(s.code(), kOk);
    return s;
  }

  // Rebuilds the keys with the file opened exclusively, then opens it shared again; the
  // result of the last open.
  Status rebuild() {
    if (t_.is_open()) (void)t_.close();
    Status s = t_.open(data::Sharing::kExclusive);
    code(s.code(), kOk);
    if (!s.ok()) return s;
    (void)t_.rebuild_keys();
    (void)t_.close();
    s = t_.open(data::Sharing::kShared);
    code(s.code(), kOk);
    return s;
  }

  // An error code where `want` was expected: only with damage, and only a code of the
  // service.
  void code(int got, int want) {
    if (got == want) return;
    if (!damaged_) {
      fail("operation " + std::to_string(step_) + " (opcode " + std::to_string(opcode_) +
           "): error " + std::to_string(got) + " where " + std::to_string(want) + " was due");
    }
    if (error_text(got) == "UNKNOWN ERROR") fail("an error code the service does not know");
  }

  // A record read from slot n: without damage the one last written there; with damage
  // in the key files only, the same; with the data file damaged, one the slot held once.
  void read_as(RecordNumber n, const R& r) {
    const auto it = model_.find(n);
    if (!data_damaged_) {
      if (it == model_.end()) {
        // With damaged keys, a live record not in the model is one whose add the model
        // does not know: never.
        fail("a record that was never written");
      }
      if (!(it->second == r)) fail("a record other than the one last written");
      return;
    }
    const auto h = history_.find(n);
    if (h == history_.end() || std::find(h->second.begin(), h->second.end(), r) == h->second.end())
      fail("a record its slot never held");
  }

  void written(RecordNumber n, const R& r) {
    put(n, r);
    history_[n].push_back(r);
  }

  // The model and its keys: record n is r, or is gone.
  void put(RecordNumber n, const R& r) {
    remove(n);
    model_[n] = r;
    for (std::size_t k = 0; k < entries_.size(); ++k)
      entries_[k].insert(entry(k, r, n));
  }
  void remove(RecordNumber n) {
    const auto it = model_.find(n);
    if (it == model_.end()) return;
    for (std::size_t k = 0; k < entries_.size(); ++k)
      entries_[k].erase(entry(k, it->second, n));
    model_.erase(it);
  }
  static Entry entry(std::size_t key, const R& r, RecordNumber n) {
    std::vector<std::uint8_t> rec(R::kSize), value(R::kDecl.key_length(key));
    r.encode(rec.data());
    R::kDecl.key_value(key, rec.data(), value.data());
    return {std::move(value), n};
  }

  // The record as made, unique in the keys that refuse duplicates.
  R unique(R r) {
    for (const auto& entry : model_) {
      if (Records<R>::clashes(entry.second, r)) return Records<R>::make(0, 0, serial_++);
    }
    return r;
  }
  [[nodiscard]] bool clashes(const R& r, RecordNumber except) const {
    for (const auto& [n, other] : model_) {
      if (n != except && Records<R>::clashes(other, r)) return true;
    }
    return false;
  }

  RecordNumber pick(std::uint8_t a) const {
    if (model_.empty()) return 0;
    auto it = model_.begin();
    std::advance(it, static_cast<long>(a % model_.size()));
    return it->first;
  }
  RecordNumber top() const { return model_.empty() ? 0 : model_.rbegin()->first; }

  // The first record in the order of a key with record n's value in it: the lowest
  // record number holding that value.
  RecordNumber first_with_key_of(RecordNumber n, std::size_t key) const {
    const auto& all = entries_[key];
    const auto first = all.lower_bound(entry(key, model_.at(n), 0));
    return first == all.end() ? 0 : first->second;
  }
  std::vector<RecordNumber> key_order(std::size_t key) const {
    std::vector<RecordNumber> out;
    for (const auto& e : entries_[key])
      out.push_back(e.second);
    return out;
  }

  void step(std::uint8_t op, std::uint8_t a, std::uint8_t b) {
    const std::size_t keys = R::kDecl.keys.size();
    ++step_;
    opcode_ = op % 12;
    switch (op % 12) {
      case 0:
      case 1: {  // add
        const R r = Records<R>::make(a, b, serial_++);
        const bool refused = clashes(r, 0);
        t_.rec = r;
        const Status added = t_.add();
        code(added.code(), refused ? kDuplicateKey : kOk);
        if (added.ok()) {
          if (!damaged_ && model_.count(t_.current_record()) != 0) fail("add took a live slot");
          written(t_.current_record(), r);
        }
        break;
      }
      case 2:
      case 3: {  // rewrite, delete
        const RecordNumber n = pick(a);
        if (n == 0) break;
        const Status read = t_.read(n);
        code(read.code(), kOk);
        if (!read.ok()) break;
        read_as(n, t_.rec);
        if (op % 12 == 2) {
          const R r = Records<R>::make(static_cast<std::uint8_t>(a + b), b, serial_++);
          const bool refused = clashes(r, n);
          t_.rec = r;
          const Status rewritten = t_.rewrite();
          code(rewritten.code(), refused ? kDuplicateKey : kOk);
          if (rewritten.ok()) written(n, r);
        } else {
          const Status erased = t_.erase();
          code(erased.code(), kOk);
          if (erased.ok()) remove(n);
        }
        break;
      }
      case 4: {  // read by number, live or not
        const auto n = static_cast<RecordNumber>(a % (top() + 3));
        const Status read = t_.read(n);
        code(read.code(), model_.count(n) ? kOk : kRecordNotFound);
        if (read.ok()) read_as(n, t_.rec);
        break;
      }
      case 5:
      case 6: {  // key order from either end, b + 1 records
        const std::size_t key = a % keys;
        const bool forward = op % 12 == 5;
        std::vector<RecordNumber> want = key_order(key);
        if (!forward) std::reverse(want.begin(), want.end());
        (void)t_.position(data::Start::key(key));
        for (std::size_t i = 0; i <= b; ++i) {
          const Status read =
              t_.next(forward ? data::Direction::kForward : data::Direction::kBackward);
          code(read.code(), i < want.size() ? kOk : kRecordNotAvailable);
          if (!read.ok()) break;
          read_as(t_.current_record(), t_.rec);
          if (!damaged_ && t_.current_record() != want[i]) fail("key order");
        }
        break;
      }
      case 7: {  // position at a record's key value, then the next one
        const RecordNumber n = pick(a);
        if (n == 0) break;
        const std::size_t key = b % keys;
        t_.rec = model_.at(n);
        (void)t_.position(data::Start::at_value(key));
        const Status read = t_.next();
        code(read.code(), kOk);
        if (!read.ok()) break;
        read_as(t_.current_record(), t_.rec);
        if (!damaged_ && t_.current_record() != first_with_key_of(n, key)) fail("position");
        break;
      }
      case 8: {  // read by key
        const RecordNumber n = pick(a);
        if (n == 0) break;
        const std::size_t key = b % keys;
        t_.rec = model_.at(n);
        const Status read = t_.read_by_key(key);
        code(read.code(), kOk);
        if (!read.ok()) break;
        read_as(t_.current_record(), t_.rec);
        if (!damaged_ && t_.current_record() != first_with_key_of(n, key)) fail("read by key");
        break;
      }
      case 9:
        if (const Status s = rebuild(); !t_.is_open())
          throw Halt(t_.name(), s.code(), 0);  // the program stops
        break;
      case 10:
        (void)t_.close();
        if (const Status s = open(); !s.ok()) throw Halt(t_.name(), s.code(), 0);
        break;
      default:
        // A record count the service cannot give halts.
        if (t_.state().records != model_.size() && !damaged_) fail("record count");
        break;
    }
  }

  // Every record there by number with its value; each key in either direction equal to
  // the records sorted.
  void check_all() {
    Model found;
    (void)t_.position(data::Start::records());
    while (t_.next().ok())
      found[t_.current_record()] = t_.rec;
    if (found != model_) fail("the records by number");
    for (std::size_t key = 0; key < R::kDecl.keys.size(); ++key) {
      const std::vector<RecordNumber> want = key_order(key);
      std::vector<RecordNumber> forwards, backwards;
      (void)t_.position(data::Start::key(key));
      while (t_.next().ok() && forwards.size() <= want.size())
        forwards.push_back(t_.current_record());
      (void)t_.position(data::Start::key(key));
      while (t_.next(data::Direction::kBackward).ok() && backwards.size() <= want.size())
        backwards.push_back(t_.current_record());
      std::reverse(backwards.begin(), backwards.end());
      if (forwards != want || backwards != want) fail("the keys differ from a rebuild");
    }
  }

  Input& in_;
  int flips_;
  NoSyncEnv env_;
  Service service_{env_, work().run()};
  Table<R> t_;
  Model model_;
  std::vector<std::set<Entry>> entries_{R::kDecl.keys.size()};  // the model's keys
  History history_;
  std::uint32_t serial_ = 1;
  bool damaged_ = false;
  bool data_damaged_ = false;
  int step_ = 0;  // the operation now run, and its opcode: for the report of a failure
  int opcode_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t flags = in.byte();
  const int fill = 3 * in.byte();
  const int flips = (flags >> 2) & 7;
  const bool rebuild = (flags & 2) != 0;
  if (flags & 1) {
    Run<AccountRecord>(in, flips).go(fill, rebuild);
  } else {
    Run<RegistryRecord>(in, flips).go(fill, rebuild);
  }
  return 0;
}

#include "replay_main.h"
