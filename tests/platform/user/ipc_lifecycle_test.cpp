// How processes and threads come and go around the station: forked
// children (with or without a loop of their own), receiving threads that end, pids taken over by
// later processes, things other than entries left in the station, senders that outlive many peers,
// and receivers that die during a send or before it.
#include "ipc_fixture.h"

#include <w32layer.h>

#include "za_test/child_process.h"
#include "za_test/pump.h"
#include "za_test/scoped_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace platform_test {
namespace {

using za_test::ScopedEnv;

constexpr UINT kAdd = peer::kAdd;
constexpr UINT kEnd = WM_USER + 0x50; // (posted) the owner thread leaves its loop

// ---------------------------------------------------------------------------
// The peers of this file: this program again, with W32_LIFE_PEER naming the
// part it plays and W32_LIFE_NAME the prefix of its window names.

thread_local bool t_quit = false;

LRESULT CALLBACK lifeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == kAdd)
        return static_cast<LRESULT>(wParam) + lParam;
    if (msg == peer::kDouble)
        return static_cast<LRESULT>(wParam) * 2;
    if (msg == kEnd) {
        t_quit = true;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND makeWindow(const std::string &name)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = lifeProc;
    wc.lpszClassName = "LifeClass";
    RegisterClassA(&wc); // the first thread's registration serves every thread
    return CreateWindowExA(0, "LifeClass", name.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
}

void pumpGetMessage()
{
    MSG m;
    while (!t_quit && GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
}

void pumpPeek()
{
    MSG m;
    while (!t_quit) {
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&m);
        usleep(1000);
    }
}

// As a foreign event loop does: sleeps on the descriptor, then dispatches.
void pumpEventFd()
{
    int fd = w32EventFd();
    while (!t_quit) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
        w32DispatchPending();
    }
}

// Two threads with a window each; the first (the receiving thread) ends when
// its window gets kEnd, the second pumps as W32_LIFE_HOW says until its own
// kEnd. "late": the second makes its window only once the first has gone.
int threadsPeer(const std::string &name, const std::string &how)
{
    std::atomic<bool> firstReady{false};
    std::thread first([&] {
        HWND w = makeWindow(name + "-first");
        firstReady = true;
        if (w)
            pumpGetMessage();
    });
    while (!firstReady)
        usleep(1000);
    std::thread second([&] {
        if (how == "late") {
            for (int i = 0; i < 20000 && FindWindowA("LifeClass", (name + "-first").c_str()); ++i)
                usleep(1000);
        }
        if (!makeWindow(name + "-second"))
            return;
        if (how == "peek")
            pumpPeek();
        else if (how == "eventfd")
            pumpEventFd();
        else
            pumpGetMessage();
    });
    first.join();
    second.join();
    return 0;
}

// A window, then a child forked without exec that only sleeps; its pid goes
// to standard output. The test then kills this process.
int forkerPeer(const std::string &name)
{
    if (!makeWindow(name))
        return 3;
    pid_t child = fork();
    if (child == 0) {
        // Not the test's pipe: the test must see this process's output end.
        close(0);
        close(1);
        alarm(60);
        for (;;)
            pause();
    }
    printf("grandchild %d\n", static_cast<int>(child));
    fflush(stdout);
    pumpGetMessage();
    return 0;
}

struct LifePeerHook {
    LifePeerHook()
    {
        const char *part = getenv("W32_LIFE_PEER");
        if (!part || !*part)
            return;
        std::string name = getenv("W32_LIFE_NAME") ? getenv("W32_LIFE_NAME") : "life";
        std::string how = getenv("W32_LIFE_HOW") ? getenv("W32_LIFE_HOW") : "";
        if (std::string(part) == "threads")
            exit(threadsPeer(name, how));
        if (std::string(part) == "forker")
            exit(forkerPeer(name));
        exit(2);
    }
} g_lifeHook;

std::unique_ptr<za_test::ChildProcess> startLifePeer(const std::string &station,
                                                     const std::vector<std::string> &env)
{
    auto child = std::make_unique<za_test::ChildProcess>();
    child->serveMessages(false);
    if (!child->startSelf({}, env, station + "/stderr-life-" + std::to_string(rand())))
        return nullptr;
    return child;
}

HWND findWindow(const std::string &name, int timeoutMs = 10000)
{
    HWND w = nullptr;
    za_test::pollUntil([&] { return (w = FindWindowA("LifeClass", name.c_str())) != nullptr; },
                       timeoutMs);
    return w;
}

// Runs `call` on a thread of its own and waits up to boundMs for it. The
// bound only turns a hang into a failure; `release` unblocks the call when
// it did hang, so that the thread can be joined.
bool endsWithin(
    const std::function<void()> &call, int boundMs, const std::function<void()> &release = [] {})
{
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::ready)
        return true;
    // It may block again at the next thing it meets.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        release();
    return false;
}

// The listing needs a descriptor of its own: -1 (and a failure) when the
// process has none left.
DIR *openFdListing()
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        ADD_FAILURE() << "cannot list this process's descriptors: " << strerror(errno);
    return d;
}

int openDescriptors()
{
    int n = 0;
    DIR *d = openFdListing();
    if (d == nullptr)
        return -1;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - 1; // the listing's own
}

int openSockets()
{
    int n = 0;
    DIR *d = openFdListing();
    if (d == nullptr)
        return -1;
    while (dirent *e = readdir(d)) {
        char link[64] = "";
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(path.c_str(), link, sizeof link - 1) > 0 && strncmp(link, "socket:", 7) == 0)
            ++n;
    }
    closedir(d);
    return n;
}

// Waits for a forked child; kills it when it outlives the bound.
int waitChild(pid_t child, int timeoutMs)
{
    int status = 0;
    for (long long until = nowMs() + timeoutMs; nowMs() < until; usleep(2000))
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

std::string entryPath(const std::string &station, HWND w)
{
    char name[8];
    snprintf(name, sizeof name, "%04x",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(w) & 0xFFFF));
    return station + "/w/" + name;
}

// Rewrites a window's entry through `edit` (whole file in, whole file out),
// whole or not at all, as the layer writes it.
void editEntry(const std::string &station, HWND w,
               const std::function<std::string(const std::string &)> &edit)
{
    std::string path = entryPath(station, w);
    std::string text = za_test::readFile(path);
    ASSERT_FALSE(text.empty()) << "no entry at " << path;
    std::string tmp = path + ".edit";
    std::ofstream(tmp, std::ios::binary) << edit(text);
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

// The entry's header with its pid (the second word) replaced.
std::string withPid(const std::string &text, int pid)
{
    size_t a = text.find(' ') + 1, b = text.find(' ', a);
    return text.substr(0, a) + std::to_string(pid) + text.substr(b);
}

// The same entry in the older layout, which recorded no start time.
std::string withoutStartTime(const std::string &text)
{
    if (text.rfind("W32W2 ", 0) != 0)
        return text; // already the older layout (a build before start times)
    size_t a = text.find(' ', 6) + 1, b = text.find(' ', a);
    return "W32W1 " + text.substr(6, a - 6) + text.substr(b + 1);
}

// ---------------------------------------------------------------------------
// fork(): a child starts with none of its parent's layer state.

using ForkTest = IpcTest;

// Parent and child send to one window at the same time, on what was one
// connection before the fork: each must get the answers to its own messages.
TEST_F(ForkTest, ParentAndChildEachGetTheirOwnAnswers)
{
    auto &p = startPeer("peerA");
    ASSERT_EQ(SendMessageA(p.top, kAdd, 1, 1), 2); // the connection exists before the fork
    pid_t child = fork();
    if (child == 0) {
        alarm(30);
        for (int i = 0; i < 300; ++i)
            if (SendMessageA(p.top, kAdd, static_cast<WPARAM>(i), 100000) != i + 100000)
                _exit(1);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int wrong = 0;
    for (int i = 0; i < 300 && wrong == 0; ++i) {
        DWORD_PTR r = 0;
        // The bound turns a lost answer into a failure instead of a hang.
        if (!SendMessageTimeoutA(p.top, kAdd, static_cast<WPARAM>(i), 0, SMTO_NORMAL, 5000, &r) ||
            r != static_cast<DWORD_PTR>(i))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "the parent got an answer that was not its own, or none";
    EXPECT_EQ(waitChild(child, 40000), 0) << "the child got an answer that was not its own";
}

// A child that pumps messages never runs what other processes send to its
// parent, and it can use the layer as a process of its own.
TEST_F(ForkTest, APumpingChildServesNothingOfItsParentAndListensOnItsOwn)
{
    auto &p = startPeer("peerA");
    // The peer's connection to this process exists before the fork.
    ASSERT_TRUE(PostMessageA(p.top, peer::kSendBack, reinterpret_cast<WPARAM>(own_), 0));
    ASSERT_TRUE(za_test::pumpUntil([&] { return !received.empty(); }, 5000));
    received.clear();
    pid_t child = fork();
    if (child == 0) {
        alarm(30);
        int bad = 0;
        // A window of its own, and a loop that sleeps in GetMessageA until a
        // thread of the child ends it.
        HWND mine = makeWindow("forked-child");
        std::thread ender([mine] {
            usleep(4000 * 1000);
            PostMessageA(mine, kEnd, 0, 0);
        });
        pumpGetMessage();
        ender.join();
        if (!received.empty())
            bad |= 1; // it ran messages sent to its parent's window
        LRESULT r = mine ? SendMessageA(p.top, peer::kCallBack, reinterpret_cast<WPARAM>(mine), 21)
                         : 0;
        if (r != 1042) {
            fprintf(stderr, "child: window %p, answer %ld, error %u\n", static_cast<void *>(mine),
                    static_cast<long>(r), static_cast<unsigned>(GetLastError()));
            bad |= 2; // the peer could not reach the child's own window
        }
        _exit(bad);
    }
    ASSERT_GT(child, 0);
    int arrived = 0;
    for (int i = 0; i < 40; ++i) {
        PostMessageA(p.top, peer::kSendBack, reinterpret_cast<WPARAM>(own_), 0);
        size_t before = received.size();
        // Bounded: a send that the child ran never comes here.
        arrived += za_test::pumpUntil([&] { return received.size() > before; }, 1000);
    }
    EXPECT_EQ(arrived, 40) << "sends to the parent went to its child";
    int status = waitChild(child, 40000);
    EXPECT_EQ(status & 1, 0) << "the child ran its parent's messages (exit " << status << ")";
    EXPECT_EQ(status & 2, 0) << "the child was not reachable as a process of its own";
    EXPECT_EQ(status, 0);
}

// A process killed while its forked child lives is gone at once: the child
// holds neither its lock nor its listening socket.
TEST_F(ForkTest, AKilledParentIsGoneWhileItsChildLives)
{
    // With a long connect time, a send held by a socket nobody serves would
    // outlast the bound below.
    ScopedEnv connect("W32_CONNECT_TIMEOUT_MS", "30000");
    auto forker = startLifePeer(station_->path(), {"W32_LIFE_PEER=forker", "W32_LIFE_NAME=forker"});
    ASSERT_TRUE(forker);
    auto line = forker->readLine(10000);
    ASSERT_TRUE(line && line->rfind("grandchild ", 0) == 0);
    pid_t grandchild = atoi(line->c_str() + 11);
    HWND w = findWindow("forker");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(SendMessageA(w, kAdd, 2, 3), 5);
    forker->kill();
    EXPECT_EQ(forker->wait(10000), za_test::killedStatus);

    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(FindWindowA("LifeClass", "forker"), nullptr);
    LRESULT r = -1;
    DWORD error = 0;
    EXPECT_TRUE(endsWithin(
        [&] {
            r = SendMessageA(w, kAdd, 2, 3);
            error = GetLastError();
        },
        10000))
        << "the send waited for the connect time";
    EXPECT_EQ(r, 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    kill(grandchild, SIGKILL);
}

// ---------------------------------------------------------------------------
// Threads: the receiving thread may end; the other threads' windows go on
// answering other processes.

using ThreadEndTest = IpcTest;

TEST_F(ThreadEndTest, TheOtherThreadsWindowsAnswerAfterTheReceivingThreadEnds)
{
    struct Row {
        const char *how; // how the second thread takes its messages
    } rows[] = {{"getmessage"}, {"peek"}, {"eventfd"}, {"late"}};
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.how);
        std::string name = std::string("threads") + std::to_string(n++);
        auto p = startLifePeer(station_->path(), {"W32_LIFE_PEER=threads", "W32_LIFE_NAME=" + name,
                                                  std::string("W32_LIFE_HOW=") + row.how});
        ASSERT_TRUE(p);
        HWND first = findWindow(name + "-first");
        ASSERT_NE(first, nullptr);
        HWND second = nullptr;
        if (std::string(row.how) != "late") {
            second = findWindow(name + "-second");
            ASSERT_NE(second, nullptr);
            EXPECT_EQ(SendMessageA(second, kAdd, 1, 2), 3);
        }
        ASSERT_TRUE(PostMessageA(first, kEnd, 0, 0));
        // A thread's end ends its own windows only.
        EXPECT_TRUE(za_test::pollUntil([&] { return !IsWindow(first); }, 10000));
        if (!second)
            second = findWindow(name + "-second");
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(IsWindow(second));
        // Bounded: without a thread serving them, sends would wait forever.
        DWORD_PTR r = 0;
        EXPECT_TRUE(SendMessageTimeoutA(second, kAdd, 20, 22, SMTO_NORMAL, 5000, &r));
        EXPECT_EQ(r, 42u) << "over the connection made before the thread ended";
        // A new connection: the listening socket is served too.
        r = 0;
        std::thread([&] { SendMessageTimeoutA(second, kAdd, 30, 12, SMTO_NORMAL, 5000, &r); }).join();
        EXPECT_EQ(r, 42u) << "over a new connection";
        ASSERT_TRUE(PostMessageA(second, kEnd, 0, 0));
        EXPECT_EQ(p->wait(10000), 0);
    }
}

// ---------------------------------------------------------------------------
// pid reuse: an entry names its process by pid and start time.
//
// Real pid reuse cannot be had on demand, so it is simulated: the entry of a
// process that was killed is rewritten to name the pid of a process that
// lives (the start time stays that of the killed one), which is what the
// station holds when a later process has taken the dead one's pid.

using PidReuseTest = IpcTest;

TEST_F(PidReuseTest, ADeadProcessWhosePidWasTakenIsDead)
{
    auto &alive = startPeer("alive");
    struct Row {
        const char *taker; // who has the dead process's pid now
        int pid;
    } rows[] = {
        {"another process of the layer", alive.pid},
        {"this process", static_cast<int>(getpid())},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.taker);
        auto &dead = startPeer(std::string("dead-") + std::to_string(row.pid));
        ASSERT_NE(dead.top, nullptr);
        dead.child->kill();
        ASSERT_TRUE(peer::reap(dead, 10000));
        editEntry(station_->path(), dead.top,
                  [&](const std::string &text) { return withPid(text, row.pid); });
        EXPECT_FALSE(IsWindow(dead.top));
        EXPECT_EQ(FindWindowA("PeerClass", dead.name.c_str()), nullptr);
        SetLastError(0);
        EXPECT_EQ(SendMessageA(dead.top, kAdd, 1, 2), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
    // The live process itself is untouched.
    EXPECT_EQ(SendMessageA(alive.top, kAdd, 1, 2), 3);
}

// Entries of the older layout carry no start time: they are judged by the
// lock alone, as before, and neither crash nor lose a live window.
TEST_F(PidReuseTest, AnEntryWithoutStartTimeIsJudgedByTheLock)
{
    auto &alive = startPeer("old-alive");
    auto &dead = startPeer("old-dead");
    editEntry(station_->path(), alive.top, withoutStartTime);
    editEntry(station_->path(), dead.top, withoutStartTime);
    dead.child->kill();
    ASSERT_TRUE(peer::reap(dead, 10000));
    EXPECT_TRUE(IsWindow(alive.top));
    EXPECT_EQ(FindWindowA("PeerClass", "old-alive"), alive.top);
    EXPECT_EQ(SendMessageA(alive.top, kAdd, 1, 2), 3);
    EXPECT_FALSE(IsWindow(dead.top));
    EXPECT_EQ(FindWindowA("PeerClass", "old-dead"), nullptr);
}

// ---------------------------------------------------------------------------
// Station entries are data: what else a careless program leaves there is
// never opened in a way that blocks, and never read.

using StationJunkTest = IpcTest;

TEST_F(StationJunkTest, NoCallWaitsForWhatIsLeftInTheStation)
{
    const std::string st = station_->path();
    // An entry naming a live process that is not of the layer, in the older
    // layout (so that any version reads it), whose lock path is a FIFO.
    const int foreignPid = static_cast<int>(getppid());
    struct Row {
        const char *what;
        uint32_t slot;
        std::function<void(const std::string &path)> make;
        std::string fifo; // to open for writing when a call hangs on it
    } rows[] = {
        {"a FIFO as an entry", 0xF0F1, [](const std::string &path) { mkfifo(path.c_str(), 0600); },
         st + "/w/f0f1"},
        {"a directory as an entry", 0xF0F2,
         [](const std::string &path) { mkdir(path.c_str(), 0700); }, ""},
        {"a symlink to a FIFO as an entry", 0xF0F3,
         [&](const std::string &path) {
             mkfifo((st + "/junk-fifo").c_str(), 0600);
             (void)!symlink((st + "/junk-fifo").c_str(), path.c_str());
         },
         st + "/junk-fifo"},
        {"a socket as an entry", 0xF0F4,
         [](const std::string &path) {
             int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
             (void)!bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
             close(fd);
         },
         ""},
        {"a FIFO as the lock of an entry's process", 0xF0F5,
         [&](const std::string &path) {
             std::ofstream(path, std::ios::binary)
                 << "W32W1 " << foreignPid << " 0001f0f5 t 9 4\nLifeClassjunk";
             mkfifo((st + "/p/" + std::to_string(foreignPid) + ".lock").c_str(), 0600);
         },
         st + "/p/" + std::to_string(foreignPid) + ".lock"},
    };
    for (const Row &row : rows) {
        char name[8];
        snprintf(name, sizeof name, "%04x", row.slot);
        row.make(st + "/w/" + name);
    }
    // A writer that comes and goes releases a reader blocked in open().
    auto release = [&] {
        for (const Row &row : rows)
            if (!row.fifo.empty())
                close(open(row.fifo.c_str(), O_WRONLY | O_NONBLOCK));
    };
    struct Call {
        const char *what;
        std::function<void()> call;
    } calls[] = {
        {"FindWindowA", [] { FindWindowA("LifeClass", "junk"); }},
        {"IsWindow",
         [&] {
             for (const Row &row : rows)
                 EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(uintptr_t{row.slot}))) << row.what;
         }},
        {"SendMessageA",
         [&] {
             for (const Row &row : rows)
                 EXPECT_EQ(SendMessageA(reinterpret_cast<HWND>(uintptr_t{row.slot}), kAdd, 1, 2), 0)
                     << row.what;
         }},
        // Posted: a sent broadcast would wait for this process's own window,
        // whose thread waits here. Both go through the same listing.
        {"a broadcast", [] { PostMessageA(HWND_BROADCAST, peer::kBroadcast, 0, 0); }},
        {"CreateWindowExA",
         [] {
             HWND w = makeWindow("junk-neighbour");
             EXPECT_NE(w, nullptr);
             DestroyWindow(w);
         }},
    };
    for (const Call &c : calls) {
        // The bound only turns a hang into a failure.
        EXPECT_TRUE(endsWithin(c.call, 5000, release)) << c.what << " waited for the station's junk";
    }
    // What is in the station still works.
    auto &p = startPeer("peerA");
    EXPECT_EQ(SendMessageA(p.top, kAdd, 1, 2), 3);
    unlink((st + "/p/" + std::to_string(foreignPid) + ".lock").c_str());
}

// ---------------------------------------------------------------------------
// A sender that outlives many peers keeps no connection to those gone, and
// no more than its cap of connections to those there.

using LongLivedSenderTest = IpcTest;

TEST_F(LongLivedSenderTest, ConnectionsToPeersThatEndedAreClosed)
{
    std::vector<int> counts;
    for (int i = 0; i < 8; ++i) {
        peer::Process p = peer::start("turn" + std::to_string(i));
        ASSERT_NE(p.top, nullptr);
        EXPECT_EQ(SendMessageA(p.top, kAdd, 1, static_cast<LPARAM>(i)), 1 + i);
        EXPECT_EQ(peer::stop(p), 0);
        p.child.reset(); // its pipes
        counts.push_back(openDescriptors());
    }
    // One connection (to the last peer) may stay until the next is made.
    EXPECT_LE(counts.back(), counts.front() + 1)
        << "descriptors after each peer: " << ::testing::PrintToString(counts);
}

TEST_F(LongLivedSenderTest, AThreadKeepsAtMostItsCapOfConnections)
{
    // The cap is an eighth of the descriptor limit (at most 512): with 64
    // allowed, 8 connections for 10 live peers.
    constexpr int kPeers = 10, kCap = 8;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int grew = -1, answered = 0;
    // On a thread of its own: this thread's connections do not count.
    std::thread([&] {
        rlimit low = saved;
        low.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &low);
        // Sockets only: each peer also costs this process its pipes.
        int before = openSockets();
        std::vector<peer::Process> peers;
        for (int i = 0; i < kPeers; ++i)
            peers.push_back(peer::start("capped" + std::to_string(i)));
        for (int round = 0; round < 2; ++round)
            for (auto &p : peers)
                answered += SendMessageA(p.top, kAdd, 1, 1) == 2;
        // The connections stay as they are; the listing needs a descriptor
        // that the peers and their send channels may have left none of.
        setrlimit(RLIMIT_NOFILE, &saved);
        grew = openSockets() - before;
        for (auto &p : peers)
            peer::stop(p);
    }).join();
    EXPECT_EQ(answered, 2 * kPeers) << "a peer went unanswered";
    EXPECT_LE(grew, kCap);
}

// A child forked without exec is a process of its own: what it sends must
// carry its own id, not the parent's that the layer saw before the fork.
TEST_F(IpcTest, AForkedChildSendsUnderItsOwnProcessId)
{
    auto &p = startPeer("peerA", {"W32_TRACE=1"});
    pid_t child = fork();
    if (child == 0) {
        alarm(20);
        _exit(SendMessageA(p.top, peer::kAdd, 0x21, 0x21) == 0x42 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's message was not answered";
    std::string log = za_test::readFile(p.stderrPath);
    char from[32];
    snprintf(from, sizeof from, "from=%d", static_cast<int>(child));
    EXPECT_NE(log.find(from), std::string::npos) << log;
    // The parent still speaks for itself afterwards.
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    snprintf(from, sizeof from, "from=%d", static_cast<int>(getpid()));
    EXPECT_NE(za_test::readFile(p.stderrPath).find(from), std::string::npos);
}

// Receivers that end while a send is under way, or before it.
TEST_F(IpcTest, ReceiverKilledWhileHandlingASend)
{
    auto &victim = startPeer("victim");
    auto &other = startPeer("other");
    HWND victimTop = victim.top, victimHidden = victim.hidden;
    int pid = victim.pid;
    long long killedAt = 0;
    std::thread killer([&] {
        if (waitForMarker(station_->path(), pid)) {
            killedAt = nowMs();
            kill(pid, SIGKILL);
        }
    });
    SetLastError(0);
    EXPECT_EQ(send(victimTop, peer::kHang, 0, 30000), 0);
    long long returnedAt = nowMs();
    killer.join();
    ASSERT_NE(killedAt, 0);
    printf("send returned %lld ms after the receiver was killed\n", returnedAt - killedAt);
    // Nothing else would ever end this send: the bound only tells "returned"
    // from "waits for ever" and is no speed figure.
    EXPECT_LT(returnedAt - killedAt, 20000);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_TRUE(peer::reap(victim, 5000));
    EXPECT_FALSE(IsWindow(victimTop));
    EXPECT_FALSE(IsWindow(victimHidden));
    EXPECT_EQ(send(victimHidden, peer::kAdd, 1, 1), 0);
    // The sender keeps working, with others and with itself.
    EXPECT_EQ(send(other.top, peer::kAdd, 1, 1), 2);
    EXPECT_EQ(FindWindowA("PeerClass", "victim"), nullptr);
}

TEST_F(IpcTest, SendOrPostToAWindowOfAnExitedProcessFails)
{
    auto &p = startPeer("peerA");
    HWND top = p.top;
    EXPECT_EQ(peer::stop(p), 0);
    SetLastError(0);
    EXPECT_EQ(send(top, peer::kAdd, 1, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(PostMessageA(top, peer::kAdd, 1, 1));
}

} // namespace
} // namespace platform_test
