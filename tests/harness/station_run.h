#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "harness/failure_screen.h"
#include "harness/files.h"
#include "harness/screen.h"
#include "harness/test_dir.h"
#include "platform/env.h"
#include "program/station.h"

// The station fixture of every screen test: one station of the program on a fresh test
// directory, with a virtual display, a scripted keyboard and a clock that moves only
// while the keyboard waits. A failed assertion prints the station's screen. Several of
// them, or a StationRun and a TestStation on its directory, behave like computers
// sharing the directory.
namespace kestrel::testing {

struct StationRun {
  explicit StationRun(Env& env = posix_env()) : st(env, dir.path(), display, keyboard, clock) {}

  TestDir dir;
  FakeClock clock;
  VirtualDisplay display;
  ScriptedKeyboard keyboard{clock};
  Station st;
  FailureScreen on_failure{[this] { return screen_text(display.shown); }};

  // Another station on the directory (ACCOUNTS and DEFAULT open), and what it does once
  // while this one waits for its next key (the screen's idle procedure, twenty ticks into
  // the wait that `meanwhile` puts into the key script).
  std::unique_ptr<TestStation> other_;
  bool done = false;
  TestStation& other_station() {
    if (!other_) {
      other_ = std::make_unique<TestStation>(posix_env(), dir.path());
      TestStation::open_or_create(other_->accounts);
      TestStation::open_or_create(other_->defaults);
    }
    return *other_;
  }
  void meanwhile(std::function<void(TestStation&)> act) {
    TestStation& o = other_station();
    st.screen.set_idle([this, &o, act = std::move(act)] {
      if (!done) act(o);
      done = true;
    });
    keyboard.wait(20);
  }

  void add_fund(const std::string& name, const std::string& abbrev, double nav = 10.0,
                double shares = 0.0) {
    st.accounts.rec = fund(name, abbrev, nav);
    st.accounts.rec.shares = Decimal<13, 3>::from_double(shares);
    ASSERT_EQ(st.accounts.add().code(), data::kOk);
  }
  // Funds "Fund 01" to "Fund nn" (abbreviations F01 to Fnn), NAV 10.00.
  void add_funds(int n) {
    for (int i = 0; i < n; ++i) {
      char name[16], abbrev[16];
      std::snprintf(name, sizeof name, "Fund %02d", i + 1);
      std::snprintf(abbrev, sizeof abbrev, "F%02d", i + 1);
      add_fund(name, abbrev);
    }
  }
  [[nodiscard]] const CellBuffer& cells() const { return st.screen.cells(); }
};

// Ends the test program with a failure when its scope is not left within `limit`: for a
// procedure that could loop without reading a key, which the key script cannot stop.
// The message and the screen of the failure go to standard output first.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit, std::string what)
      : thread_([this, limit, what = std::move(what)] {
          std::unique_lock lock(mutex_);
          if (cv_.wait_for(lock, limit, [this] { return left_; })) return;
          std::printf("FAILED: %s did not return within %lld s\n", what.c_str(),
                      static_cast<long long>(limit.count()));
          if (failure_screen()) std::printf("%s", failure_screen()().c_str());
          std::fflush(stdout);
          std::_Exit(1);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      left_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool left_ = false;
  std::thread thread_;
};

// A member that must be built before the fixture it is given to (an Env of a test's own).
template <typename T>
struct Before {
  T before;
};

}  // namespace kestrel::testing
