// Child modes that catch the layer at one exact moment: a thread stopped
// inside a call (at one system call, by a seccomp filter that hands the
// call to this process's main thread), or writers that share one FIFO.
#include "za_test/kernel_children.h"

#include <w32layer.h>
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace za_test::kernel_children {

namespace {

long long nowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Makes every later call of `syscallNumber` by the calling thread wait
// until the listener returned here lets it go on; -1 when the system has no
// such filters.
int stopThisThreadAt(long syscallNumber)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(syscallNumber), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Waits up to timeoutMs for the stopped thread's next call; its id, or 0.
unsigned long long nextStop(int listener, int timeoutMs)
{
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) != 1)
        return 0;
    seccomp_notif request;
    memset(&request, 0, sizeof request);
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
        return 0;
    return request.id;
}

void letGo(int listener, unsigned long long id)
{
    seccomp_notif_resp response;
    memset(&response, 0, sizeof response);
    response.id = id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

std::string env(const char *name)
{
    const char *value = getenv(name);
    return value ? value : "";
}

// What the stopped thread is inside of, and what each child then calls.
struct Moment {
    const char *name;
    long syscallNumber; // where the thread stops (0: inside the sink)
    bool (*inside)();   // the call the thread is stopped in
    bool (*child)();    // what each child must complete
};

std::string g_file;
std::atomic<bool> g_sinkRelease{false};
std::atomic<long> g_sinkThread{0};

bool writeDebugText()
{
    OutputDebugStringA("a text\n");
    return true;
}

// Holds the thread that is to stop inside the sink (and so inside the
// sink's lock) until released; every other caller passes.
void stoppingSink(const char *, void *)
{
    if (syscall(SYS_gettid) != g_sinkThread.load())
        return;
    g_sinkThread = -1; // stopped: the main thread may fork
    for (long long end = nowMs() + 20000; !g_sinkRelease && nowMs() < end;)
        usleep(1000);
}

bool writeProfile()
{
    return WritePrivateProfileStringA("S", "k", "v", g_file.c_str()) != FALSE;
}

bool writeOtherProfileKey()
{
    return WritePrivateProfileStringA("S", "child", "c", g_file.c_str()) != FALSE;
}

bool readProfile()
{
    char value[16];
    return GetPrivateProfileStringA("S", "k", "", value, sizeof value, g_file.c_str()) > 0;
}

bool loadModule()
{
    HMODULE module = LoadLibraryA("KTestMod.dll");
    return module && FreeLibrary(module);
}

bool mapPath()
{
    char out[4096];
    return w32MapPath("C:\\some\\where.ini", out, sizeof out) > 0;
}

LRESULT CALLBACK plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// A forked child starts without its parent's classes: each process
// registers its own.
bool createWindow()
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = plainProc;
    windowClass.lpszClassName = "ForkMoment";
    RegisterClassA(&windowClass); // fails harmlessly where it is registered

    HWND window = CreateWindowExA(0, "ForkMoment", "w", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    return window && DestroyWindow(window);
}

// rename() as the C library makes it on this machine.
#ifdef SYS_rename
constexpr long kRenameCall = SYS_rename;
#else
constexpr long kRenameCall = SYS_renameat;
#endif

const Moment moments[] = {
    {"debug-output", SYS_write, writeDebugText, writeDebugText},
    {"debug-sink", 0, writeDebugText, writeDebugText},
    {"profile-replace", SYS_pwrite64, writeProfile, writeOtherProfileKey},
    {"profile-in-place", SYS_pwrite64, writeProfile, writeOtherProfileKey},
    {"profile-read", SYS_pread64, readProfile, readProfile},
    {"module-load", SYS_openat, loadModule, loadModule},
    {"path-map", SYS_openat, mapPath, mapPath},
    {"window-create", kRenameCall, createWindow, createWindow},
};

// The thread that stops inside the call, and the listener its filter made
// (-2 until made, -1 where the system has none).
struct Inside {
    const Moment *moment;
    std::atomic<int> listener;
};

void *runInside(void *arg)
{
    Inside &state = *static_cast<Inside *>(arg);
    if (state.moment->syscallNumber != 0) {
        state.listener = stopThisThreadAt(state.moment->syscallNumber);
        if (state.listener < 0)
            return nullptr;
    } else {
        g_sinkThread = syscall(SYS_gettid);
    }
    state.moment->inside();
    return nullptr;
}

// Lets every call of the stopped thread go on until the thread has ended,
// not merely returned from the layer's call: the sanitizers' runtime makes
// system calls of its own as the thread's state is destroyed. False when
// it has not ended within the bound.
bool letGoUntilEnded(pthread_t thread, int listener)
{
    for (long long end = nowMs() + 20000; nowMs() < end;) {
        if (pthread_tryjoin_np(thread, nullptr) == 0)
            return true;
        if (listener < 0)
            usleep(1000);
        else if (unsigned long long next = nextStop(listener, 10))
            letGo(listener, next);
    }
    return false;
}

constexpr int kForkChildren = 4;

// A child: waits for the parent's word (a byte on `go`) when there is one,
// then makes its call; 0 when it returned success.
[[noreturn]] void childCall(const Moment &moment, int go)
{
    if (go >= 0) {
        pollfd ready{go, POLLIN, 0};
        char byte;
        if (poll(&ready, 1, 20000) != 1 || read(go, &byte, 1) != 1)
            _exit(3);
    }
    _exit(moment.child() ? 0 : 1);
}

} // namespace

// W32_KTEST_TAG names the moment, W32_KTEST_FILE the profile file. Exits
// with 0 when every child completed its call, 2 for bad arguments, 4 when
// the thread never stopped, kForkInsideUnsupported where the system has no
// seccomp listener, kForkInsideStuck when the thread never came out of its
// call, else 10 + the number of children that failed
// and 40 + the number that hung (killed after 20 s).
int forkInsideCallChild()
{
    const std::string name = env("W32_KTEST_TAG");
    g_file = env("W32_KTEST_FILE");
    const Moment *moment = nullptr;
    for (const Moment &m : moments)
        if (name == m.name)
            moment = &m;
    if (!moment)
        return 2;
    if (name == "path-map") {
        // The drive's directory then comes from the account database, which
        // is read once here first: the thread then stops in the lookup
        // itself, not in the C library's loading of its configuration.
        unsetenv("W32_DRIVE_C");
        unsetenv("XDG_DATA_HOME");
        unsetenv("HOME");
        mapPath();
    }
    // Rewritten in place, the file keeps its inode and so its lock: a
    // child's copy of the stopped writer's descriptor would keep it locked.
    // As another user where the test runs as root (see the test's setup).
    if (name == "profile-in-place" && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0))
        return 2;
    if (name == "debug-sink")
        w32SetDebugSink(stoppingSink, nullptr, 0);
    if (name == "window-create") {
        // Joined to the station first: the thread then stops in the
        // allocation of its window's handle, the station's lock held, when
        // it renames the window's entry into place.
        if (!createWindow())
            return 2;
    }
    Inside state{moment, {-2}};
    pthread_t inside;
    if (pthread_create(&inside, nullptr, runInside, &state) != 0)
        return 2;
    std::atomic<int> &listener = state.listener;
    unsigned long long stop = 0;
    if (moment->syscallNumber != 0) {
        for (long long end = nowMs() + 10000; listener == -2 && nowMs() < end;)
            usleep(1000);
        if (listener >= 0)
            stop = nextStop(listener, 10000);
    } else {
        for (long long end = nowMs() + 10000; g_sinkThread != -1 && nowMs() < end;)
            usleep(1000);
        stop = g_sinkThread == -1;
    }
    if (listener == -1) {
        fprintf(stderr, "no seccomp listener on this system\n");
        pthread_join(inside, nullptr); // it returned without a call
        return kForkInsideUnsupported;
    }
    if (stop == 0) {
        fprintf(stderr, "the thread did not stop inside the call\n");
        g_sinkRelease = true;
        pthread_detach(inside);
        return 4;
    }
    // The profile's writer holds the file's lock while it is stopped: the
    // children write the same file once it let go of it.
    const bool afterRelease = (name.compare(0, 8, "profile-") == 0 && name != "profile-read") ||
                              name == "window-create";
    int go[2] = {-1, -1};
    if (afterRelease && pipe(go) != 0)
        return 2;
    std::vector<pid_t> children;
    for (int i = 0; i < kForkChildren; ++i) {
        pid_t child = fork();
        if (child == 0) {
            if (listener >= 0)
                close(listener);
            childCall(*moment, go[0]);
        }
        if (child > 0)
            children.push_back(child);
    }
    g_sinkRelease = true;
    if (listener >= 0)
        letGo(listener, stop);
    if (!letGoUntilEnded(inside, listener)) {
        fprintf(stderr, "%s: the thread never came out of its call\n", moment->name);
        pthread_detach(inside);
        return kForkInsideStuck;
    }
    if (afterRelease)
        for (size_t i = 0; i < children.size(); ++i)
            (void)!write(go[1], "g", 1);
    int failed = 0, hung = 0;
    long long end = nowMs() + 20000;
    for (pid_t child : children) {
        int status = 0;
        pid_t got;
        while ((got = waitpid(child, &status, WNOHANG)) == 0 && nowMs() < end)
            usleep(2000);
        if (got == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ++hung;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    fprintf(stderr, "%s: %d of %d children hung, %d failed\n", moment->name, hung, kForkChildren,
            failed);
    return hung > 0 ? kForkInsideHung + hung : failed > 0 ? 10 + failed : 0;
}

std::string pieceText(int writer, int thread, int index, int length)
{
    // Every piece of kTextPiece bytes starts with its own header, so that a
    // reader can tell each piece's writer, text and place on its own.
    std::string text;
    text.reserve(static_cast<size_t>(length));
    for (int piece = 0; static_cast<int>(text.size()) < length; ++piece) {
        char head[64];
        snprintf(head, sizeof head, "#%d:%d:%d:%d|", writer, thread, index, piece);
        std::string block = head;
        block.resize(std::min<size_t>(kTextPiece, static_cast<size_t>(length) - text.size()),
                     static_cast<char>('a' + (index + piece) % 26));
        text += block;
    }
    text.back() = '\n';
    return text;
}

// W32_KTEST_TAG: the text length; W32_KTEST_SIZE: this writer's number;
// W32_KTEST_LIMIT: the number of writers; W32_KTEST_FILE: where each marks
// that it is done.
int debugPiecesChild()
{
    int length = atoi(env("W32_KTEST_TAG").c_str());
    int writer = atoi(env("W32_KTEST_SIZE").c_str());
    if (length < 64)
        return 2;
    std::vector<std::thread> threads;
    for (int t = 0; t < kPieceThreads; ++t)
        threads.emplace_back([=] {
            for (int i = 0; i < kPieceTexts; ++i)
                OutputDebugStringA(pieceText(writer, t, i, length).c_str());
        });
    for (std::thread &thread : threads)
        thread.join();
    // Every writer ends only once all are done writing (bounded): the
    // counts that go out at exit then compete with one another only.
    std::string done = env("W32_KTEST_FILE") + ".done";
    if (FILE *mark = fopen((done + std::to_string(writer)).c_str(), "w"))
        fclose(mark);
    int writers = atoi(env("W32_KTEST_LIMIT").c_str());
    for (long long end = nowMs() + 30000; nowMs() < end;) {
        int finished = 0;
        for (int w = 0; w < writers; ++w)
            finished += access((done + std::to_string(w)).c_str(), F_OK) == 0;
        if (finished == writers)
            break;
        usleep(2000);
    }
    // And only once the reader emptied the FIFO: the counts then find room
    // at once, however busy the machine is.
    std::string drained = env("W32_KTEST_FILE") + ".drained";
    for (long long end = nowMs() + 30000; nowMs() < end && access(drained.c_str(), F_OK) != 0;)
        usleep(2000);
    // exit, not a return to the caller's _exit: the count of what was
    // dropped since the last notice goes out as the process ends normally.
    exit(0);
}

} // namespace za_test::kernel_children
