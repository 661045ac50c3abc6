#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/request.h"
#include "data/table.h"

// The update sequence by which a form changes a shared record: hold, re-read by record
// number, compare with the copy the form started from, then write. A change made by
// another station in the meantime is reported, never overwritten.
namespace kestrel::data {

enum class UpdateResult {
  kWritten,    // done: the form sets its request code to kDone and closes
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

namespace update_steps {

// The stop box text of a write of `request` that `status` refused.
inline std::string failure_message(const Status& status, std::string_view label, Request request) {
  const char* verb = request == Request::kAdd      ? "Adding to "
                     : request == Request::kChange ? "Changing "
                                                   : "Deleting from ";
  return "Error: " + std::string(status.text()) + " " + verb + std::string(label);
}

// The form's record held and read again by its number. A hold of another station is
// waited for up to the stale wait, after which it counts as abandoned.
template <typename R>
Status hold_and_read(Table<R>& table, RecordNumber record, Service& service) {
  Status read = table.hold(0);
  if (read.ok()) read = table.read(record);
  if (!read.is(kRecordHeld)) return read;
  const auto previous = service.stale_wait();
  service.set_stale_wait(kStaleHoldWait);
  read = table.hold(std::nullopt);
  if (read.ok()) read = table.read(record);
  service.set_stale_wait(previous);
  return read;
}

// The form's copy of the record in the buffer, as just read or written.
template <typename R>
void keep(FormCopy<R>& form, Table<R>& table) {
  form.saved = table.rec;
  form.generation = table.file().current().generation;
}

// The write of a request with the values in table.rec.
template <typename R>
Status write(Table<R>& table, Request request) {
  switch (request) {
    case Request::kAdd:
      return table.add();
    case Request::kChange:
      return table.rewrite();
    case Request::kDelete:
      return table.erase();
    case Request::kDone:
    case Request::kSelect:
      break;
  }
  return {};  // no write: a form asks only for the three above
}

// The answer to the write of `request` that returned `written`. The hold of a change or
// delete is let go when the write failed; a record not held needs no release.
template <typename R>
UpdateResult answer_write(Table<R>& table, std::string_view label, Request request,
                          FormCopy<R>& form, const Status& written, std::string* message) {
  if (written.is(kDuplicateKey)) {
    *message = written.text();
    if (request == Request::kChange) (void)table.release();
    return UpdateResult::kDuplicate;
  }
  if (!written.ok()) {
    *message = failure_message(written, label, request);
    if (request != Request::kAdd) (void)table.release();
    return UpdateResult::kError;
  }
  if (request == Request::kAdd) form.record = table.current_record();
  keep(form, table);
  return UpdateResult::kWritten;
}

// The write of a change or delete found the record other than compared (`refused`):
// another station wrote or deleted it in between, having taken over this station's hold
// as abandoned. That is the same conflict as one found by the comparison, never an
// overwrite. `generation` is the slot's as compared.
template <typename R>
UpdateResult answer_conflict(Table<R>& table, std::string_view label, Request request,
                             FormCopy<R>& form, const R& edited, std::uint32_t generation,
                             const Status& refused, std::string* message) {
  (void)table.release();
  const Status read = table.read(form.record);
  const bool gone =
      read.is(kRecordNotFound) || (read.ok() && table.file().current().generation != generation);
  if (gone) {
    if (request == Request::kDelete) return UpdateResult::kGone;
    table.rec = edited;  // the change is added as a new record
    return answer_write(table, label, Request::kAdd, form, table.add(), message);
  }
  if (read.ok() && refused.is(kRecordChanged)) {
    *message = kChangedByAnotherStation;
    keep(form, table);
    return UpdateResult::kChanged;
  }
  // Still there and unchanged: refused for another reason (held).
  table.rec = edited;
  *message = failure_message(refused, label, request);
  return UpdateResult::kError;
}

}  // namespace update_steps

// Runs the sequence with the edited values in table.rec. label names the file in the
// stop box text (ACCOUNTS, REGISTRY, DEFAULT). `request` is kAdd, kChange or kDelete.
template <typename R>
UpdateResult run_update(Table<R>& table, std::string_view label, Request request, FormCopy<R>& form,
                        std::string* message, Service& service) {
  using namespace update_steps;
  message->clear();
  const R edited = table.rec;
  std::uint32_t generation = 0;  // of the record compared, to tell it from a reuse of its slot
  if (request != Request::kAdd) {
    const Status read = hold_and_read(table, form.record, service);
    // The slot may hold another record by now (this one deleted, the slot taken by an
    // add): that is the deletion of the record the form opened, never a change of it.
    const bool reused =
        read.ok() && form.generation != 0 && table.file().current().generation != form.generation;
    if (reused) (void)table.release();
    if (reused || read.is(kRecordNotFound)) {
      if (request == Request::kDelete) return UpdateResult::kGone;
      request = Request::kAdd;  // the record is gone: the change is added as a new record
      table.rec = edited;
    } else if (!read.ok()) {
      *message = failure_message(read, label, request);
      return UpdateResult::kError;
    } else if (!(table.rec == form.saved)) {
      *message = kChangedByAnotherStation;
      (void)table.release();
      keep(form, table);
      return UpdateResult::kChanged;
    } else {
      generation = table.file().current().generation;
      table.rec = edited;
    }
  }

  const Status written = update_steps::write(table, request);
  if (request != Request::kAdd && (written.is(kRecordChanged) || written.is(kRecordNotAvailable)))
    return answer_conflict(table, label, request, form, edited, generation, written, message);
  return answer_write(table, label, request, form, written, message);
}

}  // namespace kestrel::data
