#pragma once

#include <functional>
#include <string>

// What a failing test prints after its failure: the screen of the station the test runs,
// as text. The harness's main program installs the printer; a station fixture sets the
// source while it lives.
namespace kestrel::testing {

// The screen shown last, or nothing while no station runs.
std::function<std::string()>& failure_screen();

// Sets the source for its lifetime (the newest one wins; the older comes back after it).
class FailureScreen {
 public:
  explicit FailureScreen(std::function<std::string()> source)
      : previous_(std::exchange(failure_screen(), std::move(source))) {}
  ~FailureScreen() { failure_screen() = std::move(previous_); }
  FailureScreen(const FailureScreen&) = delete;
  FailureScreen& operator=(const FailureScreen&) = delete;

 private:
  std::function<std::string()> previous_;
};

}  // namespace kestrel::testing
