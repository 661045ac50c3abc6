#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "data/table.h"

// The update sequence by which a form changes a shared record: hold, re-read by record
// number, compare with the copy the form started from, then write. A change made by
// another station in the meantime is reported, never overwritten.
namespace kestrel::data {

enum class Request { kAdd = 1, kChange = 2, kDelete = 3 };

enum class UpdateResult {
  kWritten,    // done: the form sets its request code to 0 and closes
  kGone,       // a delete of a record another station deleted first: done, nothing written
  kChanged,    // another station changed the record: the buffer and `saved` hold its
               // values, `message` is "CHANGED BY ANOTHER STATION"; back to field entry
  kDuplicate,  // error 40: `message` is its text; back to field entry
  kError,      // any other error: `message` is the stop box text. The caller shows the
               // stop box and then returns to field entry with the message on its line
               // and its request code unchanged: nothing was written, nothing may be
               // counted as written.
};

// What a form keeps between its opening and its completion.
template <typename R>
struct FormCopy {
  R saved{};                // the record as the form opened it, or as last read or written
  RecordNumber record = 0;  // its record number (0 for an add)
  // The generation of its slot (IndexedFile::current_generation) when read: a slot that
  // another record took since is the deletion of this one. 0: not known.
  std::uint32_t generation = 0;
};

inline constexpr std::string_view kChangedByAnotherStation = "CHANGED BY ANOTHER STATION";
// How long a hold or lock of a station that may have died is waited for: while files are
// opened, and while a form waits for a record another station holds.
inline constexpr std::chrono::seconds kStaleHoldWait{120};

// Runs the sequence with the edited values in table.rec. label names the file in the
// stop box text (ACCOUNTS, REGISTRY, DEFAULT).
template <typename R>
UpdateResult run_update(Table<R>& table, std::string_view label, Request request, FormCopy<R>& form,
                        std::string* message, Service& service) {
  message->clear();
  const auto fail = [&](Request current) {
    const char* verb = current == Request::kAdd      ? "Adding to "
                       : current == Request::kChange ? "Changing "
                                                     : "Deleting from ";
    *message = "Error: " + std::string(table.error_text()) + " " + verb + std::string(label);
    return UpdateResult::kError;
  };

  const R edited = table.rec;
  std::uint32_t generation = 0;  // of the record compared, to tell it from a reuse of its slot
  if (request != Request::kAdd) {
    table.hold(0);
    table.read(form.record);
    if (table.error() == kRecordHeld) {
      const auto previous = service.stale_wait();
      service.set_stale_wait(kStaleHoldWait);
      table.hold(std::nullopt);
      table.read(form.record);
      service.set_stale_wait(previous);
    }
    // The slot may hold another record by now (this one deleted, the slot taken by an
    // add): that is the deletion of the record the form opened, never a change of it.
    const bool reused = table.error() == kOk && form.generation != 0 &&
                        table.file().current().generation != form.generation;
    if (reused) table.release();
    if (reused || table.error() == kRecordNotFound) {
      if (request == Request::kDelete) return UpdateResult::kGone;
      request = Request::kAdd;  // the record is gone: the change is added as a new record
      table.rec = edited;
    } else if (table.error() != kOk) {
      return fail(request);
    } else if (!(table.rec == form.saved)) {
      *message = kChangedByAnotherStation;
      table.release();
      form.saved = table.rec;
      form.generation = table.file().current().generation;
      return UpdateResult::kChanged;
    } else {
      generation = table.file().current().generation;
      table.rec = edited;
    }
  }

  switch (request) {
    case Request::kAdd:
      table.add();
      break;
    case Request::kChange:
      table.rewrite();
      break;
    case Request::kDelete:
      table.erase();
      break;
  }
  if (table.error() == kDuplicateKey) {
    *message = table.error_text();
    if (request == Request::kChange) table.release();
    return UpdateResult::kDuplicate;
  }
  if (request != Request::kAdd &&
      (table.error() == kRecordChanged || table.error() == kRecordNotAvailable)) {
    // The write found the record other than compared: another station wrote or deleted
    // it in between (it took over this station's hold as abandoned). That is the same
    // conflict as one found by the comparison, never an overwrite.
    const UpdateResult failed = fail(request);
    const bool changed = table.error() == kRecordChanged;
    table.release();
    table.read(form.record);
    const bool gone = table.error() == kRecordNotFound ||
                      (table.error() == kOk && table.file().current().generation != generation);
    if (gone) {
      message->clear();
      if (request == Request::kDelete) return UpdateResult::kGone;
      table.rec = edited;  // the change is added as a new record
      table.add();
      if (table.error() == kDuplicateKey) {
        *message = table.error_text();
        return UpdateResult::kDuplicate;
      }
      if (table.error() != kOk) return fail(Request::kAdd);
      form.record = table.current_record();
      form.saved = table.rec;
      form.generation = table.file().current().generation;
      return UpdateResult::kWritten;
    }
    if (table.error() == kOk && changed) {
      *message = kChangedByAnotherStation;
      form.saved = table.rec;
      form.generation = table.file().current().generation;
      return UpdateResult::kChanged;
    }
    table.rec = edited;
    return failed;  // still there and unchanged: refused for another reason (held)
  }
  if (table.error() != kOk) {
    // The text of the failing operation: releasing the hold sets the code anew.
    const UpdateResult failed = fail(request);
    if (request != Request::kAdd) table.release();
    return failed;
  }
  if (request == Request::kAdd) form.record = table.current_record();
  form.saved = table.rec;
  form.generation = table.file().current().generation;
  return UpdateResult::kWritten;
}

}  // namespace kestrel::data
