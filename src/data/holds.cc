// Holds on records: waiting for another station's hold, the stale wait, release.
#include <cstring>

#include "data/file_internals.h"

namespace kestrel::data {

using namespace internal;

// ---- holds -------------------------------------------------------------------------------

Status IndexedFile::hold(std::optional<int> limit_seconds) {
  ensure_open("HOLD");
  // Nothing is locked yet; the request waits for the read that calls take_hold.
  hold_pending_ = true;
  hold_limit_ = limit_seconds;
  error_ = kOk;
  return result();
}

// Tries the lock, then weighs the time waited, then sleeps for kPoll and tries again. On false
// error_ says why; on true error_ is left as it was.
bool IndexedFile::take_hold(RecordNumber n) {
  const auto start = env_.now();
  const auto stale = service_.stale_wait();
  for (int attempt = 0;; ++attempt) {
    const LockResult r = env_.lock(fd_, LockKind::kExclusive, kHoldBase + n, 1);
    if (r == LockResult::kGranted) {
      held_ = n;
      hold_forced_ = false;
      return true;
    }
    if (r == LockResult::kError) {
      error_ = read_only_ ? kAccessDenied : kSharingViolation;
      // Read before any other host call can overwrite errno.
      os_error_ = errno;
      return false;
    }
    const auto waited = env_.now() - start;
    if (stale && waited >= *stale) {
      // Held without a sign of life for the stale wait: treat it as abandoned.
      held_ = n;
      hold_forced_ = true;
      return true;
    }
    if (hold_limit_) {
      // A limit of 0 gives two tries without a sleep: attempt 0 goes on, attempt 1 fails. A limit
      // of 5 fails at the first refused try 5 seconds or more after the start.
      if (*hold_limit_ <= 0 ? attempt >= 1 : waited >= std::chrono::seconds(*hold_limit_)) {
        error_ = kRecordHeld;
        return false;
      }
      if (*hold_limit_ <= 0) continue;  // one more try at once
    }
    env_.sleep_for(kPoll);
    // The hook runs only in a wait without limit, once after each sleep.
    if (!hold_limit_) service_.run_wait_hook();
  }
}

void IndexedFile::end_hold() {
  if (held_ != 0 && !hold_forced_ && fd_ >= 0) env_.unlock(fd_, kHoldBase + held_, 1);
  held_ = 0;
  hold_forced_ = false;
}

Status IndexedFile::release() {
  ensure_open("RELEASE");
  // A hold on a record other than the current one is refused here and stays in force.
  if (held_ == 0 || held_ != current_) {
    error_ = kRecordNotAvailable;
    return result();
  }
  end_hold();
  error_ = kOk;
  return result();
}

std::uint64_t IndexedFile::change_counter() {
  ensure_open("RECORDS");
  IoLock lock(*this, LockKind::kShared);
  // Without this the counter would be the one this station last loaded.
  refresh();
  error_ = kOk;
  return header_.counter;
}

}  // namespace kestrel::data
