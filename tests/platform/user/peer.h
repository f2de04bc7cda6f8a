// The window peer now lives in the tests' toolkit (za_test/window_peer.h).
// Only the spy's station test still includes this header, and compiles
// peer.cpp beside it, by their old names; both files go once it links
// userProgramStation and userIpcFixture like the layer's own tests.
#pragma once

#include "za_test/window_peer.h"

namespace peer = za_test::window_peer;
