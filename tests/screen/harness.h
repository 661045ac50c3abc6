#pragma once
// The screen harness lives with the others in harness/.
#include "harness/screen.h"
