// The debugger-output capture now lives in the tests' toolkit.
#pragma once

#include "za_test/debug_capture.h"
