/*
 * Polls a record's hold byte until the lock is granted, the host refuses it, the limit runs out or
 * the stale wait has passed. The outcome stays in held_ and forced_, which end() reads to decide
 * whether there is a lock to give back.
 */
#include "data/hold_set.h"

#include <cerrno>

#include "data/file_internals.h"

namespace kestrel::data {

using namespace internal;

HoldSet::HoldSet(Service& service, const int& fd, const std::string& name)
    : service_(service), env_(service.env()), fd_(fd), name_(name) {}

void HoldSet::ask(std::optional<int> limit_seconds) {
  asked_ = true;
  limit_ = limit_seconds;
}

// Overwrites held_ without unlocking an earlier record, so end() has to come first.
Status HoldSet::take(RecordNumber n, bool read_only) {
  const auto start = env_.now();
  const auto stale = service_.stale_wait();
  for (int attempt = 0;; ++attempt) {
    const LockResult r = env_.lock(fd_, LockKind::kExclusive, kHoldBase + n, 1);
    if (r == LockResult::kGranted) {
      held_ = n;
      forced_ = false;
      return {};
    }
    if (r == LockResult::kError) {
      return Status(read_only ? kAccessDenied : kSharingViolation, errno, name_);
    }
    const auto waited = env_.now() - start;
    // Tested before the limit: when both run out together, the takeover wins.
    if (stale && waited >= *stale) {
      // Held without a sign of life for the stale wait: treat it as abandoned.
      held_ = n;
      forced_ = true;
      return {};
    }
    if (limit_) {
      if (*limit_ <= 0 ? attempt >= 1 : waited >= std::chrono::seconds(*limit_)) {
        return Status(kRecordHeld, 0, name_);
      }
      if (*limit_ <= 0) continue;  // one more try at once
    }
    env_.sleep_for(kPoll);
    if (!limit_) service_.run_wait_hook();
  }
}

void HoldSet::end() {
  // A hold taken over has no lock of ours to release.
  if (held_ != 0 && !forced_ && fd_ >= 0) env_.unlock(fd_, kHoldBase + held_, 1);
  held_ = 0;
  forced_ = false;
}

}  // namespace kestrel::data
