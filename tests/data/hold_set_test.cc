// The hold set on its own: two descriptors of one file stand for two stations, on a clock
// that moves only while a hold waits.
#include "data/hold_set.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "data/error.h"
#include "data/fault_env.h"
#include "harness/test_dir.h"

namespace kestrel::data {
namespace {

using namespace std::chrono_literals;
using testing::FaultEnv;
using testing::TestDir;

struct HoldFixture {
  HoldFixture() {
    // The order matters: the first open creates the file exclusively, the second needs it to
    // exist.
    a = env.open(dir.file("T.DAT"), true, nullptr);
    b = env.open(dir.file("T.DAT"), false, nullptr);
    if (a < 0 || b < 0) std::abort();
  }
  ~HoldFixture() {
    env.close(a);
    env.close(b);
  }
  // FaultEnv's clock advances only in sleep_for, so this is the exact sum of the sleeps and the
  // tests can compare it with EXPECT_EQ.
  [[nodiscard]] std::chrono::milliseconds waited() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(env.now() - start);
  }

  // Members are initialised in this order: service needs env and dir, and start reads env's clock.
  // mine and theirs are built while a and b are still -1; the constructor body opens the files
  // afterwards.
  TestDir dir;
  FaultEnv env;
  Service service{env, dir.path()};
  std::chrono::steady_clock::time_point start = env.now();
  int a = -1;
  int b = -1;
  std::string name = "T.DAT";
  HoldSet mine{service, a, name};
  HoldSet theirs{service, b, name};
};

TEST(HoldSet, AHoldOfAnotherStationIsWaitedForAsTheRequestSays) {
  struct WaitCase {
    const char* what;
    // No value means no limit; 0 gives up without moving the clock.
    std::optional<int> limit;
    std::optional<std::chrono::seconds> stale;
    int code;  // of the take
    std::chrono::milliseconds waited;
    bool taken_over;
  };
  const WaitCase cases[] = {
      {"try once", 0, std::nullopt, kRecordHeld, 0ms, false},
      {"three seconds", 3, std::nullopt, kRecordHeld, 3000ms, false},
      {"no limit, abandoned after the stale wait", std::nullopt, 120s, kOk, 120000ms, true},
      {"a limit shorter than the stale wait", 5, 120s, kRecordHeld, 5000ms, false},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case brings a new directory, a clock back at its start and no hold
    // left from the case before.
    HoldFixture f;
    f.service.set_stale_wait(c.stale);
    // theirs never ends this hold, so mine gets record 7 only by taking it over: with no limit
    // that happens at 120 s, while a limit of 5 s runs out first and leaves held() at 0.
    ASSERT_TRUE(f.theirs.take(7, false).ok());
    f.mine.ask(c.limit);
    EXPECT_TRUE(f.mine.asked());
    const Status s = f.mine.take(7, false);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.file(), s.ok() ? "" : "T.DAT");
    EXPECT_EQ(f.waited(), c.waited);
    EXPECT_EQ(f.mine.held(), c.taken_over ? 7u : 0u);
    EXPECT_EQ(f.mine.taken_over(7), c.taken_over);
  }
}

TEST(HoldSet, AHoldEndedIsFreeForAnotherStationAndOtherRecordsAreNotHeld) {
  HoldFixture f;
  f.mine.ask(0);
  ASSERT_TRUE(f.mine.take(7, false).ok());
  EXPECT_EQ(f.mine.held(), 7u);
  EXPECT_FALSE(f.mine.taken_over(7));
  f.theirs.ask(0);
  EXPECT_TRUE(f.theirs.take(8, false).ok());  // another record
  f.theirs.end();
  // Refused while mine has record 7; the same take succeeds below once mine has ended its hold.
  EXPECT_EQ(f.theirs.take(7, false).code(), kRecordHeld);
  f.mine.end();
  EXPECT_EQ(f.mine.held(), 0u);
  EXPECT_TRUE(f.theirs.take(7, false).ok());
  f.mine.forget_request();
  EXPECT_FALSE(f.mine.asked());
}

TEST(HoldSet, AWaitWithoutLimitRunsTheWaitHook) {
  HoldFixture f;
  int runs = 0;
  // theirs keeps record 7 throughout, so the hook's third run ends the wait by throwing, and the
  // Halt must pass through take to its caller.
  f.service.set_wait_hook([&] {
    if (++runs == 3) throw Halt("T.DAT", kRecordHeld, 0);  // the stop box ends the wait
  });
  ASSERT_TRUE(f.theirs.take(7, false).ok());
  f.mine.ask(std::nullopt);
  EXPECT_THROW((void)f.mine.take(7, false), Halt);
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace kestrel::data
