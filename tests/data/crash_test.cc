// Crashes at every moment of a sequence of changes: what was acknowledged survives,
// nothing else changes, and the keys agree with the data (after the rebuild that a
// mismatch asks for).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "data/fault_env.h"
#include "data/update_sequence.h"
#include "harness/files.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

using testing::TestDir;
using testing::TestStation;
using testing::transaction;

using Model = std::map<RecordNumber, RegistryRecord>;

void open_recovering(Table<RegistryRecord>& t) {
  TestStation::open_recovering(t);
}

// The files hold exactly the model, or the model with the one operation in flight
// applied; keys in key order match the records.
void verify(const std::string& dir, const Model& acked, const std::optional<Model>& in_flight,
            const std::string& context) {
  Service service(posix_env(), dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  open_recovering(t);
  Model found;
  (void)t.position(data::Start::records());
  while (t.next().ok())
    found[t.current_record()] = t.rec;
  EXPECT_TRUE(found == acked || (in_flight && found == *in_flight))
      << context << ": " << found.size() << " records, " << acked.size() << " acknowledged";
  EXPECT_EQ(t.state().records, found.size()) << context;
  std::vector<std::pair<DayNumber, RecordNumber>> want;
  for (const auto& [n, r] : found)
    want.emplace_back(r.date, n);
  std::sort(want.begin(), want.end());
  std::vector<std::pair<DayNumber, RecordNumber>> by_key;
  (void)t.position(data::Start::key(RegistryRecord::kRegistryKey));
  while (t.next().ok())
    by_key.emplace_back(t.rec.date, t.current_record());
  EXPECT_EQ(by_key, want) << context;
}

// One step of the work: add, rewrite or delete, chosen by the generator. Applies the
// step to a copy of the model as it would be if it succeeded.
Model step(Table<RegistryRecord>& t, const Model& model, std::mt19937& rng, int i,
           Status* result = nullptr) {
  Model after = model;
  Status done;
  const int what = model.empty() ? 0 : static_cast<int>(rng() % 4);
  const DayNumber date = make_date(1992, 1, 1) + static_cast<DayNumber>(rng() % 60);
  if (what <= 1) {
    t.rec = transaction(date, 100.0 + i);
    done = t.add();
    after[t.current_record()] = t.rec;
  } else {
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    (void)t.read(it->first);
    if (what == 2) {
      t.rec = transaction(date, 500.0 + i);
      done = t.rewrite();
      after[it->first] = t.rec;
    } else {
      done = t.erase();
      after.erase(it->first);
    }
  }
  if (result != nullptr) *result = done;
  return after;
}

// Runs `steps` steps with the process "crashing" at write number crash_at; returns the
// acknowledged model and the model with the interrupted step applied.
std::pair<Model, std::optional<Model>> run_until_crash(testing::FaultEnv& env,
                                                       const std::string& dir, int steps,
                                                       long crash_at) {
  Service service(env, dir);
  Table<RegistryRecord> t(service, "GROWTH__");
  TestStation::open_or_create(t);
  Model acked;
  std::mt19937 rng(7);
  env.crash_at_write = crash_at;
  for (int i = 0; i < steps; ++i) {
    Model after;
    try {
      after = step(t, acked, rng, i);
    } catch (const Halt&) {
      return {acked, std::nullopt};
    }
    if (env.crashed) return {acked, after};
    acked = after;
  }
  return {acked, std::nullopt};
}

TEST(Crash, EveryWriteOfASequenceCanBeTheLast) {
  for (const bool power_loss : {false, true}) {
    for (long crash_at = 1;; ++crash_at) {
      TestDir dir;
      testing::FaultEnv env;
      env.track_unsynced = power_loss;
      // The files exist and are closed cleanly before the work starts.
      {
        Service s(env, dir.path());
        Table<RegistryRecord> t(s, "GROWTH__");
        TestStation::open_or_create(t);
      }
      env.writes = 0;
      auto [acked, in_flight] = run_until_crash(env, dir.path(), 40, crash_at);
      if (power_loss) env.power_loss();
      verify(dir.path(), acked, in_flight,
             (power_loss ? "power loss at write " : "crash at write ") + std::to_string(crash_at));
      if (!env.crashed) break;  // the whole sequence ran: every write has been tried
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(Crash, AFailedSyncHaltsInsteadOfReportingSuccess) {
  TestDir dir;
  testing::FaultEnv env;
  Service service(env, dir.path());
  Table<RegistryRecord> t(service, "GROWTH__");
  TestStation::open_or_create(t);
  env.fail_sync = true;
  t.rec = transaction(make_date(1992, 1, 5), 1.0);
  try {
    const Status s = t.add();
    FAIL() << "add reported " << s.code();
  } catch (const Halt& h) {
    EXPECT_EQ(h.code(), kIoError);
    EXPECT_EQ(h.os_code(), EIO);
  }
}

// A writer process killed with SIGKILL at random moments, many rounds on the same files.
TEST(Crash, KilledWriterProcessesLoseNothingAcknowledged) {
  TestDir dir;
  Model acked;
  std::mt19937 timing(99);
  for (int round = 0; round < 12; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      Service service(posix_env(), dir.path());
      Table<RegistryRecord> t(service, "GROWTH__");
      Status opened = t.open(data::Sharing::kShared);
      if (opened == kFileNotFound) {
        (void)t.create();
        (void)t.close();
        opened = t.open(data::Sharing::kShared);
      }
      if (opened == kRebuildKeys) {
        (void)t.open(data::Sharing::kExclusive);
        (void)t.rebuild_keys();
        (void)t.close();
        (void)t.open(data::Sharing::kShared);
      }
      Model model = acked;
      std::mt19937 rng(static_cast<unsigned>(round));
      for (int i = 0;; ++i) {
        Model after;
        Status done;
        try {
          after = step(t, model, rng, round * 100000 + i, &done);
        } catch (const Halt& h) {
          // Never back into the test runner: its clean-up would remove the files.
          std::fprintf(stderr, "writer halted: %s\n", h.what());
          _exit(5);
        }
        if (!done.ok()) _exit(3);
        // Acknowledge: the record number and the operation's result.
        const Model& m = after;
        std::uint32_t n = static_cast<std::uint32_t>(m.size());
        if (::write(fds[1], &n, sizeof n) != sizeof n) _exit(4);
        for (const auto& [rn, r] : m) {
          std::uint8_t rec[31];
          r.encode(rec);
          if (::write(fds[1], &rn, sizeof rn) != sizeof rn || ::write(fds[1], rec, 31) != 31)
            _exit(4);
        }
        model = after;
      }
    }
    ::close(fds[1]);
    ::usleep(static_cast<useconds_t>(2000 + timing() % 30000));
    ::kill(pid, SIGKILL);
    // The last complete model written to the pipe is what was acknowledged.
    Model last = acked;
    for (;;) {
      std::uint32_t n = 0;
      if (::read(fds[0], &n, sizeof n) != sizeof n) break;
      Model m;
      bool complete = true;
      for (std::uint32_t i = 0; i < n && complete; ++i) {
        RecordNumber rn = 0;
        std::uint8_t rec[31];
        complete = ::read(fds[0], &rn, sizeof rn) == sizeof rn && ::read(fds[0], rec, 31) == 31;
        RegistryRecord r;
        if (complete && r.decode(rec)) m[rn] = r;
      }
      if (!complete) break;
      last = m;
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << status;
    // The step in flight may or may not have happened: accept the files if they hold
    // either the acknowledged model or one more step; recompute that step's model from
    // what is on disk by checking against `last` only when it differs in one record.
    Service service(posix_env(), dir.path());
    Table<RegistryRecord> t(service, "GROWTH__");
    open_recovering(t);
    Model found;
    (void)t.position(data::Start::records());
    while (t.next().ok())
      found[t.current_record()] = t.rec;
    (void)t.close();
    std::size_t differing = 0;
    for (const auto& [n, r] : last) {
      if (found.count(n) == 0 || !(found.at(n) == r)) ++differing;
    }
    for (const auto& entry : found) {
      if (last.count(entry.first) == 0) ++differing;
    }
    EXPECT_LE(differing, 1u) << "round " << round;

    verify(dir.path(), found, std::nullopt, "round " + std::to_string(round));
    acked = found;
    if (::testing::Test::HasFailure()) return;
  }
}

// Stations in separate processes raise one fund's shares through the update sequence,
// redoing their change whenever another station got in first: no update is lost.
TEST(Crash, ConcurrentUpdateSequencesLoseNoUpdate) {
  TestDir dir;
  {
    Service s(posix_env(), dir.path());
    Table<AccountRecord> t(s, "ACCOUNTS.DAT");
    TestStation::open_or_create(t);
    t.rec = testing::fund("Alpha", "ALPHA___");
    ASSERT_EQ(t.add().code(), kOk);
  }
  constexpr int kStations = 3;
  constexpr int kUpdates = 60;
  std::vector<pid_t> pids;
  for (int s = 0; s < kStations; ++s) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Service service(posix_env(), dir.path());
      Table<AccountRecord> t(service, "ACCOUNTS.DAT");
      if (!t.open(data::Sharing::kShared).ok()) _exit(2);
      int conflicts = 0;
      for (int i = 0; i < kUpdates; ++i) {
        FormCopy<AccountRecord> form;
        (void)t.read(1);
        form.saved = t.rec;
        form.record = 1;
        std::string message;
        for (;;) {
          t.rec.shares = t.rec.shares + Decimal<13, 3>::from_double(1.0);
          const UpdateResult r =
              run_update(t, "ACCOUNTS", Request::kChange, form, &message, service);
          if (r == UpdateResult::kWritten) break;
          if (r != UpdateResult::kChanged) _exit(3);
          ++conflicts;  // the buffer holds the other station's values: apply the change again
        }
      }
      (void)t.close();
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Service s(posix_env(), dir.path());
  Table<AccountRecord> t(s, "ACCOUNTS.DAT");
  ASSERT_EQ(t.open(data::Sharing::kShared).code(), kOk);
  (void)t.read(1);
  using Shares = Decimal<13, 3>;
  EXPECT_EQ(t.rec.shares, Shares::from_double(kStations * kUpdates));
}

}  // namespace
}  // namespace kestrel::data

namespace kestrel::data {
namespace {

// A key file of an earlier set of key files put back beside the current ones is never
// taken for current, whatever the counters of the two sets were.
TEST(Crash, AKeyFileOfAnEarlierRebuildIsNeverTakenForCurrent) {
  TestDir dir;
  Service service(posix_env(), dir.path());
  Table<AccountRecord> t(service, "ACCOUNTS.DAT");
  TestStation::open_or_create(t);
  t.rec = testing::fund("Alpha", "ALPHA___");
  (void)t.add();
  (void)t.close();
  const auto rebuild = [&] {
    std::filesystem::remove(dir.file("ACCOUNTS.IX1"));
    ASSERT_EQ(t.open(data::Sharing::kExclusive).code(), kOk);
    (void)t.rebuild_keys();
    (void)t.close();
  };
  rebuild();
  std::filesystem::copy_file(dir.file("ACCOUNTS.IX2"), dir.file("OLD.IX2"));
  (void)t.open(data::Sharing::kShared);
  t.rec = testing::fund("Beta", "BETA____");
  (void)t.add();
  (void)t.close();
  rebuild();
  std::filesystem::copy_file(dir.file("OLD.IX2"), dir.file("ACCOUNTS.IX2"),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(t.open(data::Sharing::kShared).code(),
            kRebuildKeys);  // the old abbreviation key lacks Beta
}

// A change cut short by a crash, then the rebuild that it asks for cut short at any of
// its writes, then a start: it never works on keys that disagree with the data (here
// ACCOUNTS, whose two key files are renamed one at a time by a rebuild).
TEST(Crash, RebuildsCutShortNeverLeaveKeysThatDisagree) {
  TestDir base;
  {
    Service service(posix_env(), base.path());
    Table<AccountRecord> t(service, "ACCOUNTS.DAT");
    TestStation::open_or_create(t);
    for (int i = 0; i < 300; ++i) {  // several leaves of the name key
      t.rec = testing::fund("Fund " + std::to_string(i), "F" + std::to_string(1000 + i) + "___");
      (void)t.add();
    }
    (void)t.close();
    std::filesystem::remove(base.file("ACCOUNTS.IX1"));  // the keys come from a rebuild
    TestStation::open_recovering(t);
  }
  for (long add_crash = 1; add_crash <= 8; ++add_crash) {
    for (long rebuild_crash = 1; rebuild_crash <= 12; ++rebuild_crash) {
      const std::string context = "add crashed at " + std::to_string(add_crash) + ", rebuild at " +
                                  std::to_string(rebuild_crash);
      TestDir dir;
      for (const auto& f : std::filesystem::directory_iterator(base.path()))
        std::filesystem::copy(f.path(), dir.file(f.path().filename().string()));
      {
        testing::FaultEnv env;
        Service service(env, dir.path());
        Table<AccountRecord> t(service, "ACCOUNTS.DAT");
        ASSERT_EQ(t.open(data::Sharing::kShared).code(), kOk);
        env.crash_at_write = add_crash;
        t.rec = testing::fund("Added", "ADDED___");
        (void)t.add();
      }
      {
        testing::FaultEnv env;
        Service service(env, dir.path());
        Table<AccountRecord> t(service, "ACCOUNTS.DAT");
        if (t.open(data::Sharing::kShared) == kRebuildKeys) {
          ASSERT_EQ(t.open(data::Sharing::kExclusive).code(), kOk);
          env.crash_at_write = rebuild_crash;
          try {
            (void)t.rebuild_keys();
          } catch (const Halt&) {
          }
        }
      }
      Service service(posix_env(), dir.path());
      Table<AccountRecord> t(service, "ACCOUNTS.DAT");
      TestStation::open_recovering(t);
      std::size_t records = 0;
      (void)t.position(data::Start::records());
      while (t.next().ok())
        ++records;
      EXPECT_TRUE(records == 300 || records == 301) << context;
      for (const std::size_t key : {AccountRecord::kAccountKey, AccountRecord::kAbbrevKey})
        EXPECT_EQ(testing::key_order(t, key).size(), records) << context << ", key " << key;
      // The abbreviation key refuses the added fund's abbreviation exactly when it is
      // stored.
      t.rec = testing::fund("Again", "ADDED___");
      EXPECT_EQ(t.add().code(), records == 301 ? kDuplicateKey : kOk) << context;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The records of a station's view in record order, and its key order checked against
// them.
Model checked_view(Table<RegistryRecord>& t, const std::string& context) {
  Model found;
  (void)t.position(data::Start::records());
  while (t.next().ok())
    found[t.current_record()] = t.rec;
  EXPECT_EQ(t.state().records, found.size()) << context;
  std::vector<std::pair<DayNumber, RecordNumber>> want, by_key;
  for (const auto& [n, r] : found)
    want.emplace_back(r.date, n);
  std::sort(want.begin(), want.end());
  (void)t.position(data::Start::key(RegistryRecord::kRegistryKey));
  while (t.next().ok())
    by_key.emplace_back(t.rec.date, t.current_record());
  EXPECT_EQ(by_key, want) << context;
  return found;
}

// A station whose process dies at a write its environment names, and another one, both
// with the registry open in one directory.
struct DyingAndOther {
  DyingAndOther() {
    TestStation::open_or_create(dying->registry);
    TestStation::open_or_create(other.registry);
  }
  TestDir dir;
  testing::FaultEnv dying_env;
  std::unique_ptr<TestStation> dying = std::make_unique<TestStation>(dying_env, dir.path());
  TestStation other{posix_env(), dir.path()};
};

// A station that dies at any write of a change while another one has the file open: the
// other one repairs the change at its next operation (finishing it when the record was
// written, undoing it otherwise) and goes on; a station that starts meanwhile opens the
// file without a rebuild.
TEST(Crash, AStationThatDiesMidChangeIsRepairedByTheOthers) {
  enum Op { kAdd, kRewrite, kDelete };
  for (const Op op : {kAdd, kRewrite, kDelete}) {
    for (long crash_at = 1;; ++crash_at) {
      const std::string context =
          "op " + std::to_string(op) + ", crash at write " + std::to_string(crash_at);
      DyingAndOther pair;
      testing::FaultEnv& dying_env = pair.dying_env;
      std::unique_ptr<TestStation>& dying = pair.dying;
      TestStation& other = pair.other;
      Model before;
      // Enough records for a split of a key page to be part of some changes.
      for (int i = 0; i < 600; ++i) {
        dying->registry.rec = transaction(make_date(1992, 1, 5) + i % 300, 10.0 * (i + 1));
        (void)dying->registry.add();
        before[dying->registry.current_record()] = dying->registry.rec;
      }
      Model after = before;
      dying_env.writes = 0;
      dying_env.crash_at_write = crash_at;
      auto& d = dying->registry;
      if (op == kAdd) {
        d.rec = transaction(make_date(1992, 6, 1), 5.0);
        (void)d.add();
        after[d.current_record()] = d.rec;
      } else {
        (void)d.read(300);
        d.rec.date = make_date(1993, 6, 1);
        if (op == kRewrite) {
          (void)d.rewrite();
          after[300] = d.rec;
        } else {
          (void)d.erase();
          after.erase(300);
        }
      }
      const bool crashed = dying_env.crashed;
      dying.reset();  // the process is gone: its locks with it
      try {
        const Model found = checked_view(other.registry, context);
        EXPECT_TRUE(found == before || found == after) << context;
        // A third station opens the file as it is, while the other one has it open.
        TestStation third(posix_env(), pair.dir.path());
        EXPECT_EQ(third.registry.open(data::Sharing::kShared).code(), kOk) << context;
        EXPECT_EQ(checked_view(third.registry, context), found) << context;
        // And the work goes on.
        other.registry.rec = transaction(make_date(1992, 2, 2), 7.0);
        EXPECT_EQ(other.registry.add().code(), kOk) << context;
        EXPECT_EQ(checked_view(third.registry, context).size(), found.size() + 1) << context;
      } catch (const Halt& h) {
        ADD_FAILURE() << context << ": halted with " << h.code();
      }
      if (!crashed || ::testing::Test::HasFailure()) break;
    }
  }
}

// An open that finds a change cut short and cannot read its journal (the host refuses
// the read) returns that as its result, like any other reason it cannot open the file.
TEST(Crash, AnOpenThatCannotRepairAChangeReturnsWhyInsteadOfHalting) {
  bool met = false;
  for (long crash_at = 1; crash_at <= 12 && !met; ++crash_at) {
    SCOPED_TRACE(crash_at);
    DyingAndOther pair;
    testing::FaultEnv& dying_env = pair.dying_env;
    std::unique_ptr<TestStation>& dying = pair.dying;
    for (int i = 0; i < 3; ++i) {
      dying->registry.rec = transaction(make_date(1992, 1, 5) + i, 10.0 * (i + 1));
      (void)dying->registry.add();
    }
    dying_env.writes = 0;
    dying_env.crash_at_write = crash_at;
    dying->registry.rec = transaction(make_date(1992, 6, 1), 5.0);
    (void)dying->registry.add();
    dying.reset();  // the process is gone: its locks with it
    testing::FaultEnv third_env;
    third_env.fail_read_suffix = ".IXJ";
    TestStation third(third_env, pair.dir.path());
    Status s;
    ASSERT_NO_THROW(s = third.registry.open(data::Sharing::kShared));
    if (s.ok()) continue;
    EXPECT_EQ(s, kIoError);
    EXPECT_EQ(s.os_error(), EIO);
    EXPECT_FALSE(third.registry.is_open());
    met = true;
  }
  EXPECT_TRUE(met);
}

}  // namespace
}  // namespace kestrel::data

namespace kestrel::data {
namespace {

// The holds and the open lock of a station that dies go with it.
TEST(Crash, AKilledStationLeavesNoHoldsOrLocks) {
  TestDir dir;
  {
    Service s(posix_env(), dir.path());
    Table<RegistryRecord> t(s, "GROWTH__");
    TestStation::open_or_create(t);
    t.rec = transaction(make_date(1992, 1, 5), 1.0);
    (void)t.add();
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Service s(posix_env(), dir.path());
    Table<RegistryRecord> t(s, "GROWTH__");
    (void)t.open(data::Sharing::kShared);
    (void)t.hold(0);
    const char c = t.read(1).ok() ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) _exit(2);
    ::pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  Service s(posix_env(), dir.path());
  Table<RegistryRecord> t(s, "GROWTH__");
  (void)t.open(data::Sharing::kShared);
  (void)t.hold(0);
  EXPECT_EQ(t.read(1).code(), kRecordHeld);  // held while the other station lives
  (void)t.close();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(t.open(data::Sharing::kExclusive).code(), kOk);  // its open lock is gone
  (void)t.close();
  (void)t.open(data::Sharing::kShared);
  (void)t.hold(0);
  EXPECT_EQ(t.read(1).code(), kOk);  // and its hold
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace kestrel::data

namespace kestrel::data {
namespace {

// A crash at any write of creating a file leaves either no file (the next start creates
// it) or a complete one, never a part-made file that stops every station.
TEST(Crash, ACrashWhileCreatingNeverLeavesAPartMadeFile) {
  for (long crash_at = 1;; ++crash_at) {
    TestDir dir;
    testing::FaultEnv env;
    env.crash_at_write = crash_at;
    {
      Service s(env, dir.path());
      Table<RegistryRecord> t(s, "GROWTH__");
      (void)t.create();
    }
    const bool crashed = env.crashed;
    // The next start, as the program opens a registry.
    Service s(posix_env(), dir.path());
    Table<RegistryRecord> t(s, "GROWTH__");
    TestStation::open_recovering(t);
    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "crash at write " << crash_at;
    EXPECT_EQ(t.state().records, 0u);
    if (!crashed) break;
  }
}

}  // namespace
}  // namespace kestrel::data
