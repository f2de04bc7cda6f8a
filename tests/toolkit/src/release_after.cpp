#include "za_test/release_after.h"

#include <chrono>
#include <utility>

namespace za_test {

ReleaseAfter::ReleaseAfter(int delayMs, std::function<void()> releaseAction)
    : action(std::move(releaseAction))
{
    thread = std::thread([this, delayMs] {
        std::unique_lock<std::mutex> lock(mu);
        const bool timedOut =
            !wake.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return leaving; });
        lock.unlock();
        // Set before the action, so that whatever the caller saw return while
        // this was false returned before the release.
        if (timedOut)
            byTimer = true;
        action();
    });
}

ReleaseAfter::~ReleaseAfter()
{
    {
        std::lock_guard<std::mutex> lock(mu);
        leaving = true;
    }
    wake.notify_one();
    thread.join();
}

} // namespace za_test
