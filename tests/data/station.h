#pragma once
#include "harness/files.h"
