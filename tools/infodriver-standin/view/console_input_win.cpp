// Windows: a console or pipe handle cannot be waited on together with the
// GUI thread's messages, so a thread of its own reads standard input and
// hands the chunks over through a bounded queue; an event that the loop
// watches (QWinEventNotifier) tells the GUI thread to take them.
#include "console_input.h"

#include "standin/command.h"

#include <QWinEventNotifier>

#include <condition_variable>
#include <deque>
#include <io.h>
#include <mutex>
#include <thread>
#include <windows.h>

namespace standinview {
namespace {

// At most this many chunks (of up to 4 KiB) wait for the GUI thread; the
// reader stops reading until there is room again.
constexpr size_t maxWaitingChunks = 64;

// Shared by the reader thread and the GUI thread; the reader keeps it alive
// after the window's input is gone, since a thread blocked in ReadFile cannot
// be joined.
struct InputQueue {
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, nullptr); // auto-reset
    std::mutex mutex;
    std::condition_variable room;
    std::deque<std::string> chunks;
    bool ended = false;
    bool abandoned = false; // the GUI side stopped listening

    ~InputQueue()
    {
        if (ready)
            CloseHandle(ready);
    }
};

void readInput(HANDLE input, const std::shared_ptr<InputQueue> &queue)
{
    for (;;) {
        char buffer[4096];
        DWORD got = 0;
        const BOOL ok = ReadFile(input, buffer, sizeof buffer, &got, nullptr);
        std::unique_lock<std::mutex> lock(queue->mutex);
        if (queue->abandoned)
            return;
        if (!ok || got == 0) {
            queue->ended = true;
            SetEvent(queue->ready);
            return;
        }
        queue->room.wait(lock, [&] {
            return queue->chunks.size() < maxWaitingChunks || queue->abandoned;
        });
        if (queue->abandoned)
            return;
        queue->chunks.emplace_back(buffer, got);
        SetEvent(queue->ready);
    }
}

HANDLE inputHandle(int fd)
{
    if (fd < 0)
        return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        GetFileType(handle) == FILE_TYPE_UNKNOWN)
        return nullptr; // started without standard input (e.g. from the desktop)
    return handle;
}

} // namespace

struct ConsoleInput::Watch {
    std::shared_ptr<InputQueue> queue = std::make_shared<InputQueue>();
    std::unique_ptr<QWinEventNotifier> notifier;
    bool endSeen = false;

    ~Watch()
    {
        // The notifier goes first: it must not watch a handle that is closed.
        notifier.reset();
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->abandoned = true;
        queue->room.notify_all();
    }
};

ConsoleInput::ConsoleInput(int fd, QObject *parent)
    : QObject(parent),
      fd_(fd),
      splitter_(standin::maxLineLength)
{
    const HANDLE input = inputHandle(fd);
    if (!input)
        return;
    auto watch = std::make_unique<Watch>();
    if (!watch->queue->ready)
        return;
    watch->notifier = std::make_unique<QWinEventNotifier>(watch->queue->ready);
    connect(watch->notifier.get(), &QWinEventNotifier::activated, this, [this] {
        std::deque<std::string> chunks;
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(watch_->queue->mutex);
            chunks.swap(watch_->queue->chunks);
            ended = watch_->queue->ended;
            watch_->queue->room.notify_all();
        }
        for (const std::string &chunk : chunks)
            received(chunk);
        // Once the loop is back: the end deletes this notifier.
        if (ended && !watch_->endSeen) {
            watch_->endSeen = true;
            QMetaObject::invokeMethod(
                this, [this] { reachedEnd(); }, Qt::QueuedConnection);
        }
    });
    try {
        std::thread(readInput, input, watch->queue).detach();
    } catch (const std::system_error &) {
        return; // no thread, no input: the window still works
    }
    watch_ = std::move(watch);
}

ConsoleInput::~ConsoleInput() = default;

void ConsoleInput::stop()
{
    watch_.reset();
}

} // namespace standinview
