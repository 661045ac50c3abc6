#pragma once

// The request code (FORM_ACTION) a list passes to an update form or to the fund picker,
// and the form's answer: a form sets it to kDone when it did what was asked and leaves it
// unchanged when the user left it. The update sequence takes the three writes.
namespace kestrel {

enum class Request { kDone = 0, kAdd = 1, kChange = 2, kDelete = 3, kSelect = 4 };

}  // namespace kestrel
