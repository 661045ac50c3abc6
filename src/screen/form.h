#pragma once

#include <functional>
#include <string>

#include "core/request.h"
#include "screen/screen_service.h"

// The form component: the entry loop of an update form (add, change or delete one
// record), with the message line of its request, the common answer to Ctrl-Enter, the
// delete's confirmation and the answer to the outcome of its write.
namespace kestrel {

namespace screen {

// How a form's write ended.
enum class WriteOutcome {
  kDone,       // written: the request becomes kDone, the form closes
  kGone,       // a delete found the record deleted already: done as well, nothing written
  kChanged,    // another station changed the record: its values are in the buffer; a beep
  kDuplicate,  // the message says why
  kFailed,     // nothing was written: the stop box shows the message first
  kRefused,    // refused before writing: the message, a beep, entry goes to `back_to`
};
struct WriteResult {
  WriteOutcome outcome = WriteOutcome::kDone;
  std::string message;
  int back_to = 0;
};

// The fields of a form the runner acts on. Field 1 is always the control field before
// the values: Esc there leaves the form, and a delete passes from it to its confirmation.
struct FormFields {
  int first_value = 2;  // where entry goes back to after a write that did not close the form
  int write = 0;        // the control field whose completion writes
  int confirm = 0;      // the pause field of a delete's confirmation
};

struct FormHooks {
  FormFields fields;
  // A field that is none of the above was completed (a form's own checks); it may
  // select another field.
  std::function<void(int field, keys::Key key)> field;
  // Enter at the delete's confirmation, before the write.
  std::function<void()> confirmed;
  // The write, with the edited values in the record buffer.
  std::function<WriteResult()> write;
};

// Runs the form on the newest window until it closes: `request` is kDone after a write;
// it is unchanged when the user left the form (Ctrl-Esc, or Esc from field 1). `message`
// is the text of the message line.
void run_form(ScreenService& s, Request& request, std::string& message, const FormHooks& hooks);

}  // namespace screen
}  // namespace kestrel
