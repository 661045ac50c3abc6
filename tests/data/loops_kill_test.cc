// A writer station killed at any moment while other stations keep working: no other
// station stops, nothing acknowledged is lost. KESTREL_LOOP_ROUNDS and KESTREL_LOOP_SEED
// set the rounds and the seed (see loops.h).
#include "data/loops.h"

namespace kestrel::data {
namespace {

using namespace loops;
using testing::FaultEnv;
using testing::TestDir;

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
    if (const Status opened = t.open(data::Sharing::kShared); !opened.ok())
      writer_fails(out, kWriterOpen, opened.code());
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
      Status done;
      if (what < 4) {
        c.op = Op::kAdd;
        c.rec = Records<AccountRecord>::make(rng, 'A', serial++);
        send(out, 'I', c);
        t.rec = c.rec;
        done = t.add();
        c.n = t.current_record();
      } else {
        at = draw(rng, own.size());
        c.n = own[at];
        c.op = what < 8 ? Op::kRewrite : Op::kDelete;
        if (const Status read = t.read(c.n); !read.ok())
          writer_fails(out, kWriterOperation, read.code());
        if (!(t.rec == mine[c.n])) writer_fails(out, kWriterReadWrong, 0);
        c.rec = t.rec;
        if (c.op == Op::kRewrite) Records<AccountRecord>::change(c.rec, rng, serial++);
        send(out, 'I', c);
        t.rec = c.rec;
        done = c.op == Op::kRewrite ? t.rewrite() : t.erase();
      }
      if (!done.ok()) writer_fails(out, kWriterOperation, done.code());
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
    if (const Status s = t.add(); !s.ok()) return failed("add", s.code());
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
      (void)t.position(data::Start::key(key));
    } else {
      auto it = model_.begin();
      std::advance(it, static_cast<long>(draw(rng_, model_.size())));
      t.rec = it->second;
      (void)t.position(data::Start::at_value(key));
    }
    const std::size_t len = AccountRecord::kDecl.key_length(key);
    std::vector<std::uint8_t> last, now(len + 4);
    for (int i = 0; i < 40; ++i) {
      const Status read = t.next(forward ? data::Direction::kForward : data::Direction::kBackward);
      if (read == kRecordNotAvailable) return;
      if (!read.ok()) return failed(forward ? "next" : "previous", read.code());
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
    const Status read = t.read(n);
    const auto it = model_.find(n);
    const bool mine = it != model_.end() && Records<AccountRecord>::owner(it->second) == owner_;
    if (read.ok()) {
      check_own(n, t.rec);
    } else if (read != kRecordNotFound || mine) {
      failed("read by number", read.code());
    }
  }

  void read_own_by_key() {
    const std::vector<RecordNumber> mine = own();
    if (mine.empty()) return;
    const RecordNumber n = mine[draw(rng_, mine.size())];
    Table<AccountRecord>& t = *table_;
    t.rec = model_.at(n);
    if (const Status s = t.read_by_key(AccountRecord::kAbbrevKey); !s.ok())
      return failed("read by key", s.code());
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
    if (const Status s = t.read(c.n); !s.ok()) return failed("read of its own record", s.code());
    check_own(c.n, t.rec);
    if (!erase) Records<AccountRecord>::change(c.rec, rng_, serial_++);
    in_flight_.assign(1, c);
    t.rec = c.rec;
    if (const Status s = erase ? t.erase() : t.rewrite(); !s.ok())
      return failed(erase ? "delete" : "rewrite", s.code());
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
