#pragma once

#include "program/station.h"

// The output device: the list window of the main menu's "Configure" and its form.
namespace kestrel {

void CONFIG_T(Station& st);
// Adds (FORM_ACTION 1), changes (2) or deletes (3) the DEFAULT record in the buffer;
// FORM_ACTION 0 afterwards when it did so.
void CONFIG_U(Station& st);

}  // namespace kestrel
