#include "data/update_sequence.h"

#include <gtest/gtest.h>

#include "data/fault_env.h"
#include "data/station.h"
#include "data/test_dir.h"

namespace kestrel::data {
namespace {

using testing::fund;
using testing::TestDir;
using testing::TestStation;

// Two stations with a fund form each on the same ACCOUNTS file.
class UpdateSequenceTest : public ::testing::Test {
 protected:
  TestDir dir;
  testing::FaultEnv env;
  TestStation a{env, dir.path()};
  TestStation b{env, dir.path()};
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
    s.accounts.read(n);
    ASSERT_EQ(s.accounts.error(), kOk);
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
  a.accounts.read(1);
  EXPECT_EQ(a.accounts.rec.name.clipped(), "Alpha by B");
  // The hold was released: A can hold it at once.
  a.accounts.hold(0);
  a.accounts.read(1);
  EXPECT_EQ(a.accounts.error(), kOk);
}

TEST_F(UpdateSequenceTest, AChangeOfADeletedRecordIsAddedAndADeleteEndsAsDone) {
  open_form(a, form_a, 1);
  open_form(b, form_b, 1);
  EXPECT_EQ(run(a, form_a, Request::kDelete), UpdateResult::kWritten);
  EXPECT_EQ(a.accounts.record_count(), 0u);

  FormCopy<AccountRecord> deleting = form_b;
  EXPECT_EQ(run(b, deleting, Request::kDelete), UpdateResult::kGone);
  EXPECT_EQ(message, "");

  b.accounts.rec = form_b.saved;
  b.accounts.rec.name = "Alpha again";
  EXPECT_EQ(run(b, form_b, Request::kChange), UpdateResult::kWritten);
  EXPECT_EQ(b.accounts.record_count(), 1u);
  EXPECT_EQ(form_b.record, 1u);  // the freed slot
  a.accounts.read(1);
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
  a.accounts.hold(0);
  a.accounts.read(2);
  EXPECT_EQ(a.accounts.error(), kOk);
  EXPECT_EQ(a.accounts.rec.abbreviation.view(), "BETA____");
  b.accounts.rec = fund("Gamma", "Beta____");
  FormCopy<AccountRecord> dup;
  EXPECT_EQ(run(b, dup, Request::kAdd), UpdateResult::kDuplicate);
  EXPECT_EQ(dup.record, 0u);
}

TEST_F(UpdateSequenceTest, HeldRecordWaitsUntilTheStaleWaitClearsIt) {
  a.accounts.hold(0);
  a.accounts.read(1);  // A holds and never lets go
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
  c.accounts.open_shared();
  ASSERT_EQ(c.accounts.error(), kOk);
  FormCopy<AccountRecord> form;
  open_form(c, form, 1);
  host.seen = true;
  // The hold and the read succeed, the delete is refused; releasing the hold afterwards
  // must not blank the text of the refusal.
  EXPECT_EQ(run(c, form, Request::kDelete), UpdateResult::kError);
  EXPECT_EQ(message, "Error: RECORD NOT AVAILABLE Deleting from ACCOUNTS");
  host.seen = false;
  EXPECT_EQ(a.accounts.record_count(), 1u);
  a.accounts.hold(0);
  a.accounts.read(1);
  EXPECT_EQ(a.accounts.error(), kOk);  // released
}

TEST_F(UpdateSequenceTest, AnyOtherErrorGivesTheStopBoxTextAndWritesNothing) {
  // A station whose files opened read-only: every write is refused.
  env.force_read_only = true;
  TestStation c{env, dir.path()};
  c.accounts.open_shared();
  ASSERT_EQ(c.accounts.error(), kReadOnly);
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
  a.accounts.read(1);
  EXPECT_EQ(a.accounts.rec.name.clipped(), "Alpha");
  EXPECT_EQ(a.accounts.record_count(), 1u);
}

}  // namespace
}  // namespace kestrel::data
