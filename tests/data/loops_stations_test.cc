// Eight stations, each a process of its own, change the same few transactions of one fund
// and the fund itself through the update sequence, as the transaction form does: the
// transaction, then the fund's NAV, then the fund's shares from the registry's total, as
// the registry browser leaves them. Each station raises a transaction's shares by one
// thousandth and its amount by its own number of cents, and completes the form again
// whenever another station got in first. At the end every acknowledged change is in the
// files (no update lost: each transaction's figures are the sums of the changes the
// stations acknowledged), every conflict was reported as one (a write that overwrote
// another's change would lose its increment), and the fund's shares are the registry's
// total.
//
// KESTREL_SOAK_SECONDS sets how long the stations run (a soak: 60); by default a few
// seconds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "data/update_sequence.h"
#include "domain/fund_update.h"
#include "harness/files.h"
#include "harness/test_dir.h"
#include "loops.h"

namespace kestrel::data::loops {
namespace {

constexpr std::size_t kStations = 8;
constexpr std::size_t kTransactions = 3;  // records 1-3 of the fund's registry
using Shares = Decimal<9, 3>;
using Amount = Decimal<11, 2>;
using Total = Decimal<13, 3>;

int soak_seconds() {
  const char* v = std::getenv("KESTREL_SOAK_SECONDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 2;
}

// What one station did, passed to the test through a pipe.
struct StationCounts {
  std::array<std::uint32_t, kTransactions> written{};  // acknowledged changes
  std::uint32_t conflicts = 0;                         // "CHANGED BY ANOTHER STATION"
  std::uint32_t fund_writes = 0;                       // the fund's NAV and shares written
  std::uint32_t fund_retries = 0;
  std::string error;  // the first failure: the station stopped there

  void encode(ByteWriter& w) const {
    for (const std::uint32_t n : written)
      w.u32(n);
    w.u32(conflicts);
    w.u32(fund_writes);
    w.u32(fund_retries);
    w.str(error);
  }
  bool decode(ByteReader& r) {
    for (std::uint32_t& n : written)
      if (!r.u32(&n)) return false;
    return r.u32(&conflicts) && r.u32(&fund_writes) && r.u32(&fund_retries) && r.str(&error);
  }
};

// The registry's total of shares, read in record order.
Total registry_total(Table<RegistryRecord>& registry) {
  Total total;
  (void)registry.position(data::Start::records());
  while (registry.next().ok())
    total += Total::from(registry.rec.shares);
  (void)registry.clear();
  return total;
}

StationCounts run_station(const std::string& dir, int station, std::uint32_t seed,
                          std::chrono::steady_clock::time_point until) {
  StationCounts c;
  Service service(posix_env(), dir);
  Table<AccountRecord> accounts(service, "ACCOUNTS.DAT");
  Table<RegistryRecord> registry(service, "GROWTH__");
  const Status accounts_open = accounts.open(data::Sharing::kShared);
  const Status registry_open = registry.open(data::Sharing::kShared);
  if (!accounts_open.ok() || !registry_open.ok()) {
    c.error = "open: " + code_text(accounts_open.code()) + " / " + code_text(registry_open.code());
    return c;
  }
  (void)accounts.read(1);
  const std::uint32_t fund_generation = accounts.file().current().generation;
  std::mt19937 rng(seed + static_cast<std::uint32_t>(station) * 7919u);
  const Shares one = Shares::from_units(1);
  const Amount mine = Amount::from_units(station + 1);
  try {
    while (std::chrono::steady_clock::now() < until) {
      // The form opened on a transaction, as the registry browser opens it.
      const RecordNumber n = 1 + draw(rng, kTransactions);
      FormCopy<RegistryRecord> form;
      if (const Status read = registry.read(n); !read.ok()) {
        c.error = "read " + std::to_string(n) + ": " + code_text(read.code());
        return c;
      }
      form.saved = registry.rec;
      form.record = n;
      form.generation = registry.file().current().generation;
      // The user types: other stations go on meanwhile.
      std::this_thread::sleep_for(std::chrono::microseconds(draw(rng, 400)));
      std::string message;
      for (;;) {
        registry.rec.shares = registry.rec.shares + one;
        registry.rec.transaction = registry.rec.transaction + mine;
        const UpdateResult r =
            run_update(registry, "REGISTRY", Request::kChange, form, &message, service);
        if (r == UpdateResult::kWritten) break;
        if (r != UpdateResult::kChanged || message != kChangedByAnotherStation) {
          c.error = "transaction " + std::to_string(n) + ": result " +
                    std::to_string(static_cast<int>(r)) + " " + message;
          return c;
        }
        ++c.conflicts;  // the form shows the other station's values: completed again
      }
      ++c.written[n - 1];
      // The fund: its NAV as the form writes it, then its shares as the browser leaves
      // them, from the registry's total.
      using domain::FundWrite;
      domain::FundWriteResult w =
          domain::write_fund_nav(accounts, service, {1, fund_generation}, registry.rec.nav);
      if (w == FundWrite::kWritten) {
        w = domain::write_fund_shares(accounts, service, {1, fund_generation},
                                      [&] { return registry_total(registry); });
      }
      if (w != FundWrite::kWritten) {
        c.error = "fund: " + code_text(w.status.code());
        return c;
      }
      ++c.fund_writes;
    }
  } catch (const Halt& h) {
    c.error = "halt: " + std::string(h.what());
  }
  return c;
}

TEST(Loops, EightStationsChangingTheSameTransactionsAndFundLoseNoUpdate) {
  TestDir dir;
  {
    testing::TestStation s(posix_env(), dir.path());
    testing::TestStation::open_or_create(s.accounts);
    s.accounts.rec = testing::fund("Growth", "GROWTH__", 10.0);
    ASSERT_EQ(s.accounts.add().code(), kOk);
    testing::TestStation::open_or_create(s.registry);
    for (int i = 0; i < static_cast<int>(kTransactions); ++i) {
      s.registry.rec = testing::transaction(make_date(1992, 9, 1) + i, 0.0);
      s.registry.rec.shares = Shares{};
      s.registry.rec.transaction = Amount{};
      ASSERT_EQ(s.registry.add().code(), kOk);
    }
  }
  const int seconds = soak_seconds();
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::seconds(seconds);
  struct Child {
    pid_t pid = -1;
    int fd = -1;
  };
  std::vector<Child> children;
  for (std::size_t s = 0; s < kStations; ++s) {
    Child c;
    c.pid = start_child(
        [&] {
          ByteWriter w;
          run_station(dir.path(), static_cast<int>(s), loop_seed(), until).encode(w);
          return w.bytes();
        },
        &c.fd);
    ASSERT_GE(c.pid, 0);
    children.push_back(c);
  }
  std::vector<StationCounts> counts(kStations);
  for (std::size_t s = 0; s < kStations; ++s) {
    std::string bytes;
    char buf[4096];
    for (ssize_t n; (n = ::read(children[s].fd, buf, sizeof buf)) > 0;)
      bytes.append(buf, static_cast<std::size_t>(n));
    ::close(children[s].fd);
    int status = 0;
    ::waitpid(children[s].pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "station " << s;
    ByteReader r(bytes);
    EXPECT_TRUE(counts[s].decode(r)) << "station " << s;
    EXPECT_EQ(counts[s].error, "") << "station " << s;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // What the files hold: each transaction has every acknowledged change, the amount
  // telling whose; the fund's shares are the registry's total.
  testing::TestStation check(posix_env(), dir.path());
  ASSERT_EQ(check.accounts.open(data::Sharing::kShared).code(), kOk);
  ASSERT_EQ(check.registry.open(data::Sharing::kShared).code(), kOk);
  std::uint32_t writes = 0, conflicts = 0, fund_writes = 0;
  Total total;
  for (std::size_t t = 0; t < kTransactions; ++t) {
    std::int64_t shares = 0, cents = 0;
    for (std::size_t s = 0; s < kStations; ++s) {
      shares += counts[s].written[t];
      cents += std::int64_t{counts[s].written[t]} * static_cast<std::int64_t>(s + 1);
      writes += counts[s].written[t];
    }
    ASSERT_EQ(check.registry.read(static_cast<RecordNumber>(t + 1)).code(), kOk);
    EXPECT_EQ(check.registry.rec.shares.units(), shares) << "transaction " << t + 1;
    EXPECT_EQ(check.registry.rec.transaction.units(), cents) << "transaction " << t + 1;
    total += Total::from(check.registry.rec.shares);
  }
  for (const StationCounts& c : counts) {
    conflicts += c.conflicts;
    fund_writes += c.fund_writes;
  }
  ASSERT_EQ(check.accounts.read(1).code(), kOk);
  EXPECT_EQ(check.accounts.rec.shares, total);
  EXPECT_EQ(check.registry.state().records, static_cast<std::uint32_t>(kTransactions));
  EXPECT_GT(writes, 0u);
  std::cout << kStations << " stations, " << seconds << " s (" << elapsed
            << " s in all): " << writes << " transactions written (" << writes / elapsed
            << " a second), " << conflicts << " conflicts reported and completed again, "
            << fund_writes << " fund writes; the fund's shares "
            << check.accounts.rec.shares.units() << " thousandths, the registry's total "
            << total.units() << "\n";
}

}  // namespace
}  // namespace kestrel::data::loops
