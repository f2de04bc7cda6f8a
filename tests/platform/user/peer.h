// The window peer now lives in the tests' toolkit (za_test/window_peer.h).
// Only the spy's station test still includes this header, and compiles
// peer.cpp beside it, by their old names, and calls the fixture's namespace
// by its old name; all of it goes once that test links userProgramStation
// and userIpcFixture like the layer's own tests.
#pragma once

#include "za_test/window_peer.h"

namespace peer = za_test::window_peer;
namespace platform_test {}
namespace ustest = platform_test;
