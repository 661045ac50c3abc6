#include "data/update_sequence.h"

#include <gtest/gtest.h>

#include "data/fault_env.h"
#include "harness/files.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

using testing::fund;
using testing::TestDir;
using testing::TestStation;

// Two stations with a fund form each on the same ACCOUNTS file.
class UpdateSequenceTest : public ::testing::Test,
                           protected testing::TwoStations<testing::FaultEnv> {
 protected:
  FormCopy<AccountRecord> form_a, form_b;
  std::string message;

  void SetUp() override {
    TestStation::open_or_create(a.accounts);
    TestStation::open_or_create(b.accounts);
    a.accounts.rec = fund("Alpha", "ALPHA___");
    FormCopy<AccountRecord> adding;
    ASSERT_EQ(run(a, adding, Request::kAdd), UpdateResult::kWritten);
    EXPECT_EQ(adding.record, 1u);
    EXPECT_EQ(adding.saved.name.clipped(), "Alpha");
  }

  UpdateResult run(TestStation& s, FormCopy<AccountRecord>& form, Request r) {
    return run_update(s.accounts, "ACCOUNTS", r, form, &message, s.service);
  }
  // Opens a change form on record n: the form's saved copy.
  void open_form(TestStation& s, FormCopy<AccountRecord>& form, RecordNumber n) {
    ASSERT_EQ(s.accounts.read(n).code(), kOk);
    form.saved = s.accounts.rec;
    form.record = n;
  }
};

TEST_F(UpdateSequenceTest, AChangeByAnotherStationIsReportedWithItsValues) {
  open_form(a, form_a, 1);
  open_form(b, form_b, 1);
  a.accounts.rec.name = "Alpha by A";
  EXPECT_EQ(run(a, form_a, Request::kChange), UpdateResult::kWritten);

  b.accounts.rec.name = "Alpha by B";
  EXPECT_EQ(run(b, form_b, Request::kChange), UpdateResult::kChanged);
  EXPECT_EQ(message, "CHANGED BY ANOTHER STATION");
  EXPECT_EQ(b.accounts.rec.name.clipped(), "Alpha by A");  // the other station's values
  EXPECT_EQ(form_b.saved.name.clipped(), "Alpha by A");
  // Completed again, it writes.
  b.accounts.rec.name = "Alpha by B";
  EXPECT_EQ(run(b, form_b, Request::kChange), UpdateResult::kWritten);
  (void)a.accounts.read(1);
  EXPECT_EQ(a.accounts.rec.name.clipped(), "Alpha by B");
  // The hold was released: A can hold it at once.
  (void)a.accounts.hold(0);
  EXPECT_EQ(a.accounts.read(1).code(), kOk);
}

TEST_F(UpdateSequenceTest, AChangeOfADeletedRecordIsAddedAndADeleteEndsAsDone) {
  open_form(a, form_a, 1);
  open_form(b, form_b, 1);
  EXPECT_EQ(run(a, form_a, Request::kDelete), UpdateResult::kWritten);
  EXPECT_EQ(a.accounts.state().records, 0u);

  FormCopy<AccountRecord> deleting = form_b;
  EXPECT_EQ(run(b, deleting, Request::kDelete), UpdateResult::kGone);
  EXPECT_EQ(message, "");

  b.accounts.rec = form_b.saved;
  b.accounts.rec.name = "Alpha again";
  EXPECT_EQ(run(b, form_b, Request::kChange), UpdateResult::kWritten);
  EXPECT_EQ(b.accounts.state().records, 1u);
  EXPECT_EQ(form_b.record, 1u);  // the freed slot
  (void)a.accounts.read(1);
  EXPECT_EQ(a.accounts.rec.name.clipped(), "Alpha again");
}

TEST_F(UpdateSequenceTest, DuplicateAbbreviationGoesBackToTheForm) {
  a.accounts.rec = fund("Beta", "BETA____");
  FormCopy<AccountRecord> adding;
  ASSERT_EQ(run(a, adding, Request::kAdd), UpdateResult::kWritten);
  open_form(b, form_b, 2);
  b.accounts.rec.abbreviation = "alpha___";
  EXPECT_EQ(run(b, form_b, Request::kChange), UpdateResult::kDuplicate);
  EXPECT_EQ(message, "CREATES DUPLICATE KEY");
  // Nothing written, hold released.
  (void)a.accounts.hold(0);
  EXPECT_EQ(a.accounts.read(2).code(), kOk);
  EXPECT_EQ(a.accounts.rec.abbreviation.view(), "BETA____");
  b.accounts.rec = fund("Gamma", "Beta____");
  FormCopy<AccountRecord> dup;
  EXPECT_EQ(run(b, dup, Request::kAdd), UpdateResult::kDuplicate);
  EXPECT_EQ(dup.record, 0u);
}

TEST_F(UpdateSequenceTest, HeldRecordWaitsUntilTheStaleWaitClearsIt) {
  (void)a.accounts.hold(0);
  (void)a.accounts.read(1);  // A holds and never lets go
  open_form(b, form_b, 1);
  b.accounts.rec.name = "Changed";
  const auto before = env.now();
  EXPECT_EQ(run(b, form_b, Request::kChange), UpdateResult::kWritten);
  EXPECT_GE(env.now() - before, std::chrono::seconds(120));
  EXPECT_FALSE(b.service.stale_wait().has_value());  // switched off again
}

// A host on which, once `seen` is set, a delete finds every record held by another
// station, as after a hold taken over from a station that still runs.
struct HoldsSeenTaken : EnvWrapper {
  HoldsSeenTaken() : EnvWrapper(posix_env()) {}
  bool lock_conflicts(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) override {
    return seen || EnvWrapper::lock_conflicts(fd, kind, offset, len);
  }
  bool seen = false;
};

TEST_F(UpdateSequenceTest, AWriteRefusedAfterTheHoldGivesTheTextOfTheWrite) {
  HoldsSeenTaken host;
  TestStation c{host, dir.path()};
  ASSERT_EQ(c.accounts.open(data::Sharing::kShared).code(), kOk);
  FormCopy<AccountRecord> form;
  open_form(c, form, 1);
  host.seen = true;
  // The hold and the read succeed, the delete is refused; releasing the hold afterwards
  // must not blank the text of the refusal.
  EXPECT_EQ(run(c, form, Request::kDelete), UpdateResult::kError);
  EXPECT_EQ(message, "Error: RECORD NOT AVAILABLE Deleting from ACCOUNTS");
  host.seen = false;
  EXPECT_EQ(a.accounts.state().records, 1u);
  (void)a.accounts.hold(0);
  EXPECT_EQ(a.accounts.read(1).code(), kOk);  // released
}

TEST_F(UpdateSequenceTest, AnyOtherErrorGivesTheStopBoxTextAndWritesNothing) {
  // A station whose files opened read-only: every write is refused.
  env.force_read_only = true;
  TestStation c{env, dir.path()};
  ASSERT_EQ(c.accounts.open(data::Sharing::kShared).code(), kReadOnly);
  FormCopy<AccountRecord> form;
  c.accounts.rec = fund("Delta", "DELTA___");
  EXPECT_EQ(run_update(c.accounts, "ACCOUNTS", Request::kAdd, form, &message, c.service),
            UpdateResult::kError);
  EXPECT_EQ(message, "Error: ACCESS DENIED Adding to ACCOUNTS");
  EXPECT_EQ(form.record, 0u);
  open_form(c, form, 1);
  c.accounts.rec.name = "Changed";
  EXPECT_EQ(run_update(c.accounts, "ACCOUNTS", Request::kChange, form, &message, c.service),
            UpdateResult::kError);
  EXPECT_EQ(message, "Error: ACCESS DENIED Changing ACCOUNTS");
  EXPECT_EQ(run_update(c.accounts, "ACCOUNTS", Request::kDelete, form, &message, c.service),
            UpdateResult::kError);
  EXPECT_EQ(message, "Error: ACCESS DENIED Deleting from ACCOUNTS");
  EXPECT_EQ(form.saved.name.clipped(), "Alpha");  // the saved copy is not the unwritten one
  (void)a.accounts.read(1);
  EXPECT_EQ(a.accounts.rec.name.clipped(), "Alpha");
  EXPECT_EQ(a.accounts.state().records, 1u);
}

// A station stopped between its comparison and its write (a suspended laptop) while
// another one took its hold over as abandoned and wrote: the stopped station's write
// must not overwrite that acknowledged change.
TEST_F(UpdateSequenceTest, AWriteAfterAStaleHoldWasTakenOverFindsTheChange) {
  open_form(a, form_a, 1);
  (void)a.accounts.hold(0);
  ASSERT_EQ(a.accounts.read(1).code(), kOk);  // A compared its copy under the hold and stops here
  open_form(b, form_b, 1);
  b.accounts.rec.name = "Alpha by B";
  EXPECT_EQ(run(b, form_b, Request::kChange), UpdateResult::kWritten);  // after 120 s
  a.accounts.rec.name = "Alpha by A";
  EXPECT_EQ(a.accounts.rewrite().code(), kRecordChanged);  // A resumes
  (void)b.accounts.read(1);
  EXPECT_EQ(b.accounts.rec.name.clipped(), "Alpha by B");
  // A delete resumed likewise deletes nothing.
  (void)a.accounts.read(1);
  (void)b.accounts.read(1);
  b.accounts.rec.name = "Alpha by B again";
  (void)b.accounts.rewrite();
  EXPECT_EQ(a.accounts.erase().code(), kRecordChanged);
  EXPECT_EQ(b.accounts.state().records, 1u);
}

// Runs `hook` once, just before the next write lock a station asks for: another station
// writing between a form's comparison and its write.
class HookEnv : public testing::FaultEnv {
 public:
  LockResult lock_wait(int fd, LockKind kind, std::uint64_t offset, std::uint64_t len) override {
    if (hook && kind == LockKind::kExclusive) {
      auto h = std::move(hook);
      hook = nullptr;
      h();
    }
    return FaultEnv::lock_wait(fd, kind, offset, len);
  }
  std::function<void()> hook;
};

TEST(UpdateSequenceRace, AWriteBetweenTheComparisonAndTheWriteIsAConflict) {
  enum class Other { kChanges, kDeletes, kDeletesAndReuses };
  struct Case {
    Request request;
    Other other;
    UpdateResult result;
    const char* name_after;  // the name of record 1 afterwards ("" deleted)
    std::uint32_t count;
  };
  const Case cases[] = {
      {Request::kChange, Other::kChanges, UpdateResult::kChanged, "By the other", 1},
      {Request::kDelete, Other::kChanges, UpdateResult::kChanged, "By the other", 1},
      {Request::kChange, Other::kDeletes, UpdateResult::kWritten, "By the form", 1},  // anew
      {Request::kDelete, Other::kDeletes, UpdateResult::kGone, "", 0},
      {Request::kChange, Other::kDeletesAndReuses, UpdateResult::kWritten, "Reused", 2},
      {Request::kDelete, Other::kDeletesAndReuses, UpdateResult::kGone, "Reused", 1},
  };
  for (const Case& c : cases) {
    const std::string context = std::to_string(static_cast<int>(c.request)) + "/" +
                                std::to_string(static_cast<int>(c.other));
    TestDir dir;
    HookEnv env;
    TestStation a{env, dir.path()};
    TestStation b{env, dir.path()};
    TestStation::open_or_create(a.accounts);
    TestStation::open_or_create(b.accounts);
    a.accounts.rec = fund("Alpha", "ALPHA___");
    (void)a.accounts.add();
    FormCopy<AccountRecord> form;
    (void)a.accounts.read(1);
    form.saved = a.accounts.rec;
    form.record = 1;
    a.accounts.rec.name = "By the form";
    env.hook = [&] {
      // The other station took the form's hold over as abandoned.
      b.service.set_stale_wait(kStaleHoldWait);
      (void)b.accounts.hold(std::nullopt);
      (void)b.accounts.read(1);
      b.service.set_stale_wait(std::nullopt);
      Status done;  // the result of the other station's last change
      if (c.other == Other::kChanges) {
        b.accounts.rec.name = "By the other";
        done = b.accounts.rewrite();
      } else {
        done = b.accounts.erase();
        if (c.other == Other::kDeletesAndReuses) {
          b.accounts.rec = fund("Reused", "REUSED__");
          done = b.accounts.add();
          ASSERT_EQ(b.accounts.current_record(), 1u);
        }
      }
      ASSERT_EQ(done.code(), kOk);
    };
    std::string message;
    EXPECT_EQ(run_update(a.accounts, "ACCOUNTS", c.request, form, &message, a.service), c.result)
        << context << ": " << message;
    if (c.result == UpdateResult::kChanged) {
      EXPECT_EQ(message, "CHANGED BY ANOTHER STATION") << context;
      EXPECT_EQ(a.accounts.rec.name.clipped(), "By the other") << context;
    }
    EXPECT_EQ(b.accounts.state().records, c.count) << context;
    EXPECT_EQ(b.accounts.read(1).ok() ? std::string(b.accounts.rec.name.clipped()) : "",
              c.name_after)
        << context;
  }
}

// The record a form opened was deleted and its slot taken by another record: the form's
// change is added as a new record and its delete ends as done; the other record is
// never shown as a change of it, nor written.
TEST_F(UpdateSequenceTest, ARecordWhoseSlotAnotherRecordTookIsDeleted) {
  for (const Request request : {Request::kChange, Request::kDelete}) {
    open_form(a, form_a, 1);
    form_a.generation = a.accounts.file().current().generation;
    (void)b.accounts.read(1);
    (void)b.accounts.erase();
    b.accounts.rec = fund("Reused", "REUSED__");
    (void)b.accounts.add();
    ASSERT_EQ(b.accounts.current_record(), 1u);
    a.accounts.rec.name = "Alpha by A";
    const UpdateResult result = run(a, form_a, request);
    (void)b.accounts.read(1);
    EXPECT_EQ(b.accounts.rec.name.clipped(), "Reused");
    if (request == Request::kChange) {
      EXPECT_EQ(result, UpdateResult::kWritten);
      EXPECT_EQ(b.accounts.state().records, 2u);
      (void)b.accounts.read(form_a.record);
      EXPECT_EQ(b.accounts.rec.name.clipped(), "Alpha by A");
      // Back to one record on slot 1 for the delete.
      (void)b.accounts.erase();
      (void)b.accounts.read(1);
      (void)b.accounts.erase();
      b.accounts.rec = fund("Alpha", "ALPHA___");
      (void)b.accounts.add();
    } else {
      EXPECT_EQ(result, UpdateResult::kGone);
      EXPECT_EQ(b.accounts.state().records, 1u);
    }
  }
}

}  // namespace
}  // namespace kestrel::data
