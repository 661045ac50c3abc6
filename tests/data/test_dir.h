#pragma once
#include "harness/test_dir.h"
