/*
 * Drives an update form in one loop: each pass shows the fields, lets field entry run until a
 * field completes, and acts on that field. Field 1, the confirmation and the write field are
 * handled here, and the rest go to the form's hook. A write that does not close the form chooses
 * where entry resumes, and the next pass shows its message.
 */
#include "screen/form.h"

namespace kestrel::screen {

namespace {

std::string request_message(Request r) {
  return r == Request::kAdd      ? "Record will be Added"
         : r == Request::kChange ? "Record will be Changed"
                                 : "Press Enter to Delete";
}

}  // namespace

void run_form(ScreenService& s, Request& request, std::string& message, const FormHooks& hooks) {
  const FormFields& f = hooks.fields;
  for (;;) {
    s.show_fields();
    const FieldEntry::Step step = s.entry().form_step();
    if (step == FieldEntry::Step::kLeave) return;
    // Replaces a message left by the last write, which has thus been on screen for one pass.
    message = request_message(request);
    if (step == FieldEntry::Step::kAgain) continue;
    const keys::Key key = s.entry().last_key();
    const int field = s.entry().last_field();
    if (field == 1) {
      if (key == keys::kEsc) return;
      if (request == Request::kDelete) s.entry().select_field(f.confirm);
      continue;
    }
    if (field == f.confirm) {
      if (key == keys::kEnter) {
        if (hooks.confirmed) hooks.confirmed();
        s.entry().select_field(f.write);
      } else {
        s.beep();
      }
      continue;
    }
    if (field != f.write) {
      if (hooks.field) hooks.field(field, key);
      continue;
    }
    // Unlike the other two hooks, this one is called without a test, so a form must set it.
    const WriteResult r = hooks.write();
    switch (r.outcome) {
      case WriteOutcome::kDone:
      case WriteOutcome::kGone:
        request = Request::kDone;
        return;
      case WriteOutcome::kRefused:
        message = r.message;
        // The continue below keeps this choice of field: the shared code after the switch would
        // select another one.
        s.entry().select_field(r.back_to);
        s.beep();
        continue;
      case WriteOutcome::kChanged:
        s.beep();
        break;
      case WriteOutcome::kDuplicate:
        break;
      case WriteOutcome::kFailed:
        s.stop_box(r.message);
        break;
    }
    message = r.message;
    // A delete that found the record changed asks again, over the fresh values.
    s.entry().select_field(r.outcome == WriteOutcome::kChanged && request == Request::kDelete
                               ? f.confirm
                               : f.first_value);
  }
}

}  // namespace kestrel::screen
