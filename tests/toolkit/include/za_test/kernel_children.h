// What the child processes of the kernel tests do, shared with the tests
// that check their results: this test program run again with
// W32_KTEST_CHILD=<mode> does the mode's job before main and exits.
//
//   EXPECT_EQ(runChild("debug-burst", {"W32_DEBUG_OUTPUT=" + log}), 0); // test_support.h
//
// In zaTestToolkitKernelChildren (an object library: its modes must be in
// the program whether or not a test names them), Linux only.
#pragma once

#include <string>
#include <vector>

namespace za_test::kernel_children {

// The texts the "debug-texts" child hands to OutputDebugStringA, in order.
const std::vector<std::string> &debugTexts();

// Lines the "debug-burst" child writes: kBurstLines lines of kBurstLineLength
// bytes (the tag letter repeated, then a line feed).
constexpr int kBurstLines = 200;
constexpr int kBurstLineLength = 4000;

// The "debug-reader-leaves" child writes one line to W32_DEBUG_OUTPUT, waits
// for the file W32_KTEST_FILE to appear (the reader has left), writes
// kLinesAfterLeaving more and exits with 0 when its own SIGPIPE state is as
// it set it: W32_KTEST_TAG "default" (default action), "handler" (a handler
// that must not have run) or "pending" (blocked, and one raised by the
// child itself still pending).
constexpr int kLinesAfterLeaving = 4;

// The "debug-stall" child writes kStallLines lines of kStallLineLength bytes
// ("<index padded>...\n") to W32_DEBUG_OUTPUT, creates W32_KTEST_FILE + ".done",
// waits for W32_KTEST_FILE + ".go" and writes "last\n".
constexpr int kStallLines = 3000;
constexpr int kStallLineLength = 1000;

// Keys the "profile-writer" child writes to section [T] of W32_KTEST_FILE:
// <tag>0 .. <tag>(kProfileWrites - 1), one write each.
constexpr int kProfileWrites = 40;

// The user and group the "profile-write-as-other-user" child switches to
// (it needs root) before it writes [S] k=<W32_KTEST_TAG> to W32_KTEST_FILE.
constexpr unsigned kOtherUser = 65534;

// The "profile-write-limited" child writes [A] a=<W32_KTEST_SIZE x's> to
// W32_KTEST_FILE with its file size limit at W32_KTEST_LIMIT bytes and
// SIGXFSZ ignored, as user 65534 when W32_KTEST_TAG is "other"; exits with
// 0 on success, else with the last error (1 when that is 0).
//
// The "profile-read-limited" child reads W32_KTEST_FILE (a value, an
// integer, the key and section lists, then a write of [New] k=v) with its
// address space limited to W32_KTEST_LIMIT bytes more than it has (all of
// it when W32_KTEST_LIMIT starts with '='); exits with 0 when every call
// returned the file's values, with 8 when every call failed with
// ERROR_NOT_ENOUGH_MEMORY and the default or FALSE, else with the step
// that went wrong. Its peak resident size goes to standard error as
// "peak <KiB>".
constexpr int kReadLimitedOk = 0;
constexpr int kReadLimitedOutOfMemory = 8;

// The "fork-inside" child stops a thread inside one call of the layer
// (W32_KTEST_TAG: debug-output, debug-sink, profile-replace,
// profile-in-place, profile-read, module-load, path-map, window-create;
// W32_KTEST_FILE: a profile file holding [S] k=x; W32_STATION: a private
// station), forks children that each make a call of the same kind, and
// exits with 0 when all of them completed it (see kernel_moment_children.cpp).
int forkInsideCallChild();
constexpr int kForkInsideHung = 40; // exit codes from here on: children hung
constexpr int kForkInsideUnsupported = 5;
constexpr int kForkInsideStuck = 6;

// The "debug-pieces" child writes kPieceTexts texts of W32_KTEST_TAG bytes
// from each of kPieceThreads threads, writer number W32_KTEST_SIZE: each
// piece of up to kTextPiece bytes of a text starts "#<writer>:<thread>:
// <text>:<piece>|", then a letter repeated; the text ends with a line feed.
// Once W32_KTEST_LIMIT writers marked W32_KTEST_FILE + ".done<n>" and the
// reader then marked W32_KTEST_FILE + ".drained", each exits with exit(),
// which sends its last count of dropped texts.
int debugPiecesChild();
std::string pieceText(int writer, int thread, int index, int length);
constexpr int kPieceThreads = 4;
constexpr int kPieceTexts = 400;
constexpr size_t kTextPiece = 4096;

} // namespace za_test::kernel_children
