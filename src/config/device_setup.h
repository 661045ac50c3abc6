#pragma once

#include "program/station.h"

// The output device: the list window of the main menu's "Configure" and its form.
namespace kestrel {

void CONFIG_T(Station& st);
// Adds (Request::kAdd), changes (kChange) or deletes (kDelete) the DEFAULT record in the
// buffer; kDone afterwards when it did so.
void CONFIG_U(Station& st);

}  // namespace kestrel
