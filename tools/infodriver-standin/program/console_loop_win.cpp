// Windows event loop: the thread's message queue, a stop event that the
// console's Ctrl-C / Ctrl-Break / close handler sets, and a reader thread
// that hands standard input over in chunks (a console or pipe handle cannot
// be waited on together with the message queue).
#include "console_loop.h"

#include "console_lines.h"
#include "console_wait.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>

namespace standin {

namespace {

std::atomic<bool> stopFlag{false};
HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        stopFlag = true;
        SetEvent(stopEvent);
        return TRUE;
    default:
        return FALSE;
    }
}

// Standard input, read by its own thread; the main thread takes what it read.
struct InputReader {
    HANDLE ready = nullptr; // auto-reset: set when chunks or the end arrive
    std::mutex mutex;
    std::deque<std::string> chunks;
    bool ended = false;

    static DWORD WINAPI run(LPVOID self)
    {
        auto *reader = static_cast<InputReader *>(self);
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        for (;;) {
            char buffer[4096];
            DWORD got = 0;
            BOOL ok = input && input != INVALID_HANDLE_VALUE &&
                      ReadFile(input, buffer, sizeof buffer, &got, nullptr);
            std::lock_guard<std::mutex> lock(reader->mutex);
            if (!ok || got == 0) {
                reader->ended = true;
                SetEvent(reader->ready);
                return 0;
            }
            reader->chunks.emplace_back(buffer, got);
            SetEvent(reader->ready);
        }
    }
};

// Dispatches everything waiting for this thread, sent messages included.
void dispatchPending()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            stopFlag = true;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Waits for a message or one of the handles, at most ms milliseconds.
void waitForWork(const HANDLE *handles, DWORD count, DWORD ms)
{
    MsgWaitForMultipleObjectsEx(count, handles, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

using Clock = std::chrono::steady_clock;

} // namespace

ConsoleLoop::ConsoleLoop() = default;

ConsoleLoop::~ConsoleLoop()
{
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    if (stopEvent) {
        CloseHandle(stopEvent);
        stopEvent = nullptr;
    }
}

bool ConsoleLoop::init(std::string &error)
{
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent) {
        error = "cannot create the stop event (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Without a console (started detached) there is nothing to hook: fine.
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    return true;
}

bool ConsoleLoop::stopRequested() const
{
    return stopFlag;
}

EventPump::Result ConsoleLoop::runUntil(const std::function<bool()> &done, uint32_t ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        dispatchPending();
        std::chrono::milliseconds::rep left = 0;
        if (const auto over = waitIsOver(stopRequested(), done, deadline, &left))
            return *over;
        // Round up, so that a wait of less than a millisecond still sleeps.
        waitForWork(&stopEvent, 1, static_cast<DWORD>(left) + 1);
    }
}

void ConsoleLoop::runConsole(Standin &standin, bool readStdin)
{
    LineSplitter splitter(maxLineLength);
    auto run = [&](const std::vector<LineSplitter::Line> &lines) {
        return runConsoleLines(standin, *this, lines);
    };

    // The reader lives as long as the process: a thread blocked in ReadFile
    // cannot be joined, and the process ends right after this loop.
    static InputReader reader;
    HANDLE handles[2] = {stopEvent, nullptr};
    DWORD handleCount = 1;
    if (readStdin) {
        reader.ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        HANDLE thread =
            reader.ready ? CreateThread(nullptr, 0, InputReader::run, &reader, 0, nullptr) : nullptr;
        if (!thread) {
            standin.answerError("cannot read standard input (error " +
                                std::to_string(GetLastError()) + ")");
            return;
        }
        CloseHandle(thread);
        handles[1] = reader.ready;
        handleCount = 2;
    }

    for (;;) {
        dispatchPending();
        if (stopRequested())
            return;
        if (readStdin) {
            std::deque<std::string> chunks;
            bool ended;
            {
                std::lock_guard<std::mutex> lock(reader.mutex);
                chunks.swap(reader.chunks);
                ended = reader.ended;
            }
            for (const std::string &chunk : chunks)
                if (!run(splitter.feed(chunk)))
                    return;
            if (ended) {
                run(splitter.finish());
                return; // end of input ends the program, as quit does
            }
        }
        waitForWork(handles, handleCount, INFINITE);
    }
}

} // namespace standin
