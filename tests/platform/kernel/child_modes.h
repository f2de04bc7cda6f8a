// What the child processes of the kernel tests do, shared with the tests
// that check their results.
#pragma once

#include <string>
#include <vector>

namespace ktest {

// The texts the "debug-texts" child hands to OutputDebugStringA, in order.
const std::vector<std::string> &debugTexts();

// Lines the "debug-burst" child writes: kBurstLines lines of kBurstLineLength
// bytes (the tag letter repeated, then a line feed).
constexpr int kBurstLines = 200;
constexpr int kBurstLineLength = 4000;

// Keys the "profile-writer" child writes to section [T] of W32_KTEST_FILE:
// <tag>0 .. <tag>(kProfileWrites - 1), one write each.
constexpr int kProfileWrites = 40;

// The user and group the "profile-write-as-other-user" child switches to
// (it needs root) before it writes [S] k=<W32_KTEST_TAG> to W32_KTEST_FILE.
constexpr unsigned kOtherUser = 65534;

} // namespace ktest
