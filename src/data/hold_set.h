#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "data/format.h"
#include "data/service.h"
#include "data/status.h"

// The hold of one record of an open data file: an exclusive lock on the record's hold
// byte, asked for the next read and taken by it. A hold another station has is waited
// for as the request says (once, a number of seconds, or without limit, running the
// service's wait hook); one held for the service's stale wait without a sign of life is
// treated as abandoned and taken over without a lock. The set holds through the owner's
// descriptor, given by reference.
namespace kestrel::data {

class HoldSet {
 public:
  HoldSet(Service& service, const int& fd, const std::string& name);

  // The next read holds the record it reads. limit: seconds to wait for another
  // station's hold (0: try once); nothing: wait without limit.
  void ask(std::optional<int> limit_seconds);
  // Whether the next read is to hold its record; the read forgets the request.
  [[nodiscard]] bool asked() const { return asked_; }
  void forget_request() { asked_ = false; }
  // Takes the hold of record n: kRecordHeld when another station's hold outlasted the
  // limit, the code of a lock the host refused otherwise (kAccessDenied for a file open
  // for reading only).
  Status take(RecordNumber n, bool read_only);
  // Ends the hold held, if any.
  void end();

  // The record held (0: none), and whether the hold of n was taken over as abandoned.
  [[nodiscard]] RecordNumber held() const { return held_; }
  [[nodiscard]] bool taken_over(RecordNumber n) const { return held_ == n && forced_; }

 private:
  Service& service_;
  Env& env_;
  const int& fd_;
  const std::string& name_;
  RecordNumber held_ = 0;
  bool forced_ = false;  // taken over from an abandoned hold, without a lock
  bool asked_ = false;
  std::optional<int> limit_;
};

}  // namespace kestrel::data
