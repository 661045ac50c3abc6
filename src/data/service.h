#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

// The indexed-file service of one station: where its files live and the settings its
// files share (the stale-lock wait, the hook run while a hold waits).
namespace kestrel::data {

class Service {
 public:
  Service(Env& env, std::string directory) : env_(env), directory_(std::move(directory)) {}

  [[nodiscard]] Env& env() const { return env_; }
  [[nodiscard]] const std::string& directory() const { return directory_; }
  [[nodiscard]] std::string path(std::string_view name) const {
    return directory_.empty() ? std::string(name) : directory_ + "/" + std::string(name);
  }

  // How long a wait on another station's hold or file lock lasts before the hold is
  // treated as abandoned; nothing = off (the default).
  void set_stale_wait(std::optional<std::chrono::seconds> wait) { stale_wait_ = wait; }
  [[nodiscard]] std::optional<std::chrono::seconds> stale_wait() const { return stale_wait_; }

  // Run about every 100 ms while a hold without limit waits. It may throw to abandon the
  // wait (the program's stop box ending the program); returning goes on waiting.
  void set_wait_hook(std::function<void()> hook) { wait_hook_ = std::move(hook); }
  void run_wait_hook() const {
    if (wait_hook_) wait_hook_();
  }

  // The file the halt texts are appended to.
  [[nodiscard]] std::string dump_path() const { return path("KESTREL.DMP"); }

 private:
  Env& env_;
  std::string directory_;
  std::optional<std::chrono::seconds> stale_wait_;
  std::function<void()> wait_hook_;
};

}  // namespace kestrel::data
