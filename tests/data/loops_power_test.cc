// The power lost at any write of a station, with every unsynced sector left old or new:
// nothing acknowledged is lost and the keys agree with the records. KESTREL_LOOP_ROUNDS
// and KESTREL_LOOP_SEED set the rounds and the seed (see loops.h).
#include "data/loops.h"

namespace kestrel::data {
namespace {

using namespace loops;
using testing::FaultEnv;
using testing::TestDir;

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
        Status done;
        if (what < 4) {
          c.op = Op::kAdd;
          c.rec = Records<R>::make(rng, 'W', serial++);
          t->rec = c.rec;
          in_flight.assign(1, c);
          done = t->add();
          c.n = t->current_record();
        } else {
          auto it = acked.begin();
          std::advance(it, static_cast<long>(draw(rng, acked.size())));
          c.n = it->first;
          c.op = what < 8 ? Op::kRewrite : Op::kDelete;
          c.rec = it->second;
          in_flight.assign(1, c);
          done = t->read(c.n);
          if (!done.ok() && !env.crashed) {
            tally.add("reading an acknowledged record gave " + code_text(done.code()), where);
            break;
          }
          if (c.op == Op::kRewrite) {
            Records<R>::change(c.rec, rng, serial++);
            in_flight.assign(1, c);
            t->rec = c.rec;
            done = t->rewrite();
          } else {
            done = t->erase();
          }
        }
        if (env.crashed) {  // the power went during the change: it is in flight
          tally.note(std::string("power lost during a change (") + static_cast<char>(c.op) + ")");
          break;
        }
        if (!done.ok()) {
          tally.add("the writer's " + std::string(1, static_cast<char>(c.op)) + " gave " +
                        code_text(done.code()),
                    where);
          in_flight.clear();
          break;
        }
        apply_change(acked, c);
        in_flight.clear();
        tally.note("changes acknowledged");
      }
      if (!env.crashed) tally.note("power lost after the changes");
      if (!env.crashed && draw(rng, 2)) (void)t->close();  // the power goes after a clean close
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

}  // namespace
}  // namespace kestrel::data
