// Releasing a stopped or busy peer later, from a thread of its own.
//
//   za_test::ReleaseAfter resume(3 * boundMs, [&] { peer.signal(SIGCONT); });
//   const LRESULT r = SendMessageTimeoutA(...);   // bounded by boundMs
//   EXPECT_FALSE(resume.released()) << "the call waited for the peer";
//
// A test that promises a bound releases the peer at a small multiple of it
// and checks by order, not by a clock, that the call returned first: a call
// that waited for the peer can only return after the release. The action
// runs once: when the delay passes, or at the latest when the object goes,
// so a stopped peer is never left stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace za_test {

class ReleaseAfter {
public:
    ReleaseAfter(int delayMs, std::function<void()> action);
    ~ReleaseAfter();
    ReleaseAfter(const ReleaseAfter &) = delete;
    ReleaseAfter &operator=(const ReleaseAfter &) = delete;

    // True once the delay has passed and the action is about to run (or has
    // run); false for an action that ran only because the object went.
    bool released() const { return byTimer; }

private:
    std::function<void()> action;
    std::mutex mu;
    std::condition_variable wake;
    bool leaving = false;
    std::atomic<bool> byTimer{false};
    std::thread thread;
};

} // namespace za_test
