// Posts that no other process can stall, cut or flood. Each poster writes
// only its own channel, so a stopped, dead or zombie poster holds nobody;
// thread queues are independent; the quota is counted at the call across
// every sender; a post to a window that is gone fails at the call; nothing a
// process does to the files of the station or to a channel faults another;
// only the user's own processes reach the post socket; causally ordered
// posts from several processes arrive in that order.
//
// Every process here is this program run again (W32_CHAN_ROLE): posters
// that take commands on standard input, and receivers with a receiving
// thread and a worker thread.
#include "ipc_fixture.h"
#include "post_channel.h"
#include "post_pump.h"
#include "raw_wire.h"

#include "za_test/child_process.h"
#include "za_test/release_after.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace platform_test {
namespace {

constexpr UINT kCount = WM_USER + 0x300;         // (posted) counted; echoed to window lParam if any
constexpr UINT kGetCount = WM_USER + 0x301;      // returns the window's count
constexpr UINT kBusyMain = WM_USER + 0x302;      // (posted) busy until released (marker first)
constexpr UINT kMakeVictim = WM_USER + 0x303;    // returns a new window of the main thread
constexpr UINT kDestroyVictim = WM_USER + 0x304; // destroys it
constexpr UINT kEcho = WM_USER + 0x305;          // what a receiver posts back
constexpr UINT kSeq = WM_USER + 0x306;           // (posted) wParam: a sequence number
constexpr UINT kFlood = WM_USER + 0x307;

long envLong(const char *name)
{
    const char *v = getenv(name);
    return v ? strtol(v, nullptr, 0) : 0;
}

HWND hwndOf(const std::string &hex)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoul(hex.c_str(), nullptr, 0)));
}

std::string hexOf(HWND h)
{
    char text[32];
    snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
    return text;
}

std::string markerPath(const char *what)
{
    return std::string(getenv("W32_STATION")) + "/" + what + "-" + std::to_string(getpid());
}

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------
// The poster: one command per line, one answer line each.

struct Tally {
    long accepted = 0, quota = 0, other = 0;
    unsigned long error = 0;
};

Tally postMany(HWND h, UINT msg, long count, WPARAM first = 0)
{
    Tally t;
    for (long i = 0; i < count; ++i) {
        SetLastError(0);
        if (PostMessageA(h, msg, first + static_cast<WPARAM>(i), 0)) {
            ++t.accepted;
            continue;
        }
        t.error = GetLastError();
        ++(t.error == ERROR_NOT_ENOUGH_QUOTA ? t.quota : t.other);
    }
    return t;
}

// A parent and the child it forks post in turns, each passing a token over
// a socket pair after its post returned: a post that causally follows
// another must arrive after it, across processes. wParam counts across both.
long forkHandoff(HWND h, long rounds)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    pid_t child = fork();
    if (child < 0)
        return -1;
    int me = child == 0 ? 1 : 0;
    int fd = sv[me];
    close(sv[1 - me]);
    long accepted = 0;
    for (long i = 0; i < rounds; ++i) {
        char token;
        if (me == 1 && read(fd, &token, 1) != 1)
            break;
        for (int tries = 0; tries < 10000; ++tries) {
            if (PostMessageA(h, kSeq, static_cast<WPARAM>(2 * i + me), 0)) {
                ++accepted;
                break;
            }
            usleep(1000); // only a full queue refuses; the order must stay whole
        }
        if (write(fd, "t", 1) != 1)
            break;
        if (me == 0 && i + 1 < rounds && read(fd, &token, 1) != 1)
            break;
    }
    if (me == 1) {
        if (write(fd, &accepted, sizeof accepted) != static_cast<ssize_t>(sizeof accepted))
            _exit(1);
        _exit(0);
    }
    char token;
    if (read(fd, &token, 1) != 1) { // the child's last turn
    }
    long theirs = 0;
    if (read(fd, &theirs, sizeof theirs) != static_cast<ssize_t>(sizeof theirs))
        theirs = -1000000;
    waitpid(child, nullptr, 0);
    return accepted + theirs;
}

void runPoster()
{
    std::string line;
    char buf[256];
    while (fgets(buf, sizeof buf, stdin)) {
        std::istringstream in(buf);
        std::string cmd, target;
        in >> cmd >> target;
        HWND h = hwndOf(target);
        if (cmd == "post") {
            long msg = 0, count = 0;
            in >> msg >> count;
            Tally t = postMany(h, static_cast<UINT>(msg), count);
            printf("posted %ld %ld %ld %lu\n", t.accepted, t.quota, t.other, t.error);
        } else if (cmd == "send") {
            long msg = 0;
            in >> msg;
            printf("sent %ld\n", static_cast<long>(SendMessageA(h, static_cast<UINT>(msg), 0, 0)));
        } else if (cmd == "flood") {
            postMany(h, kFlood, 100);
            printf("flooding\n");
            fflush(stdout);
            // Steady but below what the receiver takes, so that its queue
            // never fills: the other poster is refused for nothing but a
            // held poster.
            for (WPARAM i = 0;; ++i) {
                PostMessageA(h, kFlood, i, 0);
                usleep(50);
            }
        } else if (cmd == "handoff") {
            long rounds = 0;
            in >> rounds;
            printf("handoff %ld\n", forkHandoff(h, rounds));
        } else {
            break;
        }
        fflush(stdout);
    }
    exit(0);
}

// ---------------------------------------------------------------------------
// The receiver: the receiving thread owns "<name>-main", a worker thread
// "<name>-worker". W32_CHAN_WORKER=idle: the worker takes no message until
// <station>/release-<pid> exists.

std::map<HWND, long> g_counts;
std::atomic<long> g_workerCount{0};
HWND g_victim = nullptr;

LRESULT CALLBACK receiverProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case kCount:
        ++g_counts[h];
        if (lParam)
            PostMessageA(reinterpret_cast<HWND>(lParam), kEcho, wParam, 0);
        return 0;
    case kGetCount:
        return g_counts[h];
    case kBusyMain: {
        std::ofstream(markerPath("busy")).flush();
        for (int i = 0; i < 60000 && !exists(markerPath("release")); i += 10)
            usleep(10000);
        return 0;
    }
    case kMakeVictim:
        g_victim = CreateWindowExA(0, "ChanReceiver", "victim", 0, 0, 0, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr);
        return reinterpret_cast<LRESULT>(g_victim);
    case kDestroyVictim:
        return DestroyWindow(g_victim);
    default:
        return DefWindowProcA(h, msg, wParam, lParam);
    }
}

std::atomic<bool> g_quit{false};

void workerMain(const std::string &name, bool idle)
{
    HWND w = CreateWindowExA(0, "ChanReceiver", (name + "-worker").c_str(), 0, 0, 0, 0, 0, nullptr,
                             nullptr, nullptr, nullptr);
    if (!w)
        return;
    if (idle) // takes nothing until released (bounded)
        for (int i = 0; i < 60000 && !exists(markerPath("release")); i += 10)
            usleep(10000);
    MSG m{};
    while (!g_quit) {
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&m);
        usleep(1000);
    }
    DestroyWindow(w);
}

void runReceiver()
{
    std::string name = getenv("W32_CHAN_NAME") ? getenv("W32_CHAN_NAME") : "r";
    WNDCLASSA wc{};
    wc.lpfnWndProc = receiverProc;
    wc.lpszClassName = "ChanReceiver";
    RegisterClassA(&wc);
    HWND main = CreateWindowExA(0, "ChanReceiver", (name + "-main").c_str(), 0, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
    if (!main)
        exit(3);
    std::string worker = getenv("W32_CHAN_WORKER") ? getenv("W32_CHAN_WORKER") : "";
    std::thread t;
    if (!worker.empty())
        t = std::thread(workerMain, name, worker == "idle");
    MSG m{};
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    g_quit = true;
    if (t.joinable())
        t.join();
    exit(0);
}

// A process of another user tries the station's sockets of pid.
void runIntruder()
{
    std::string station = getenv("W32_CHAN_STATION") ? getenv("W32_CHAN_STATION") : "";
    long pid = envLong("W32_CHAN_PID");
    for (const char *kind : {"post", "sock"}) {
        std::string path = station + "/p/" + std::to_string(pid) + "." + kind;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        int fd = socket(AF_UNIX, strcmp(kind, "post") == 0 ? SOCK_SEQPACKET : SOCK_STREAM, 0);
        int r = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        printf("%s %s\n", kind, r == 0 ? "connected" : strerror(errno));
        close(fd);
    }
    exit(0);
}

struct RoleHook {
    RoleHook()
    {
        const char *role = getenv("W32_CHAN_ROLE");
        if (!role)
            return;
        if (strcmp(role, "poster") == 0)
            runPoster();
        if (strcmp(role, "receiver") == 0)
            runReceiver();
        if (strcmp(role, "intruder") == 0)
            runIntruder();
    }
} g_roleHook;

// ---------------------------------------------------------------------------
// The tests' side: this process has its own window (own_), which records
// what it receives, and starts posters and receivers.

std::map<UINT, std::vector<WPARAM>> g_got;

LRESULT CALLBACK sinkProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg >= WM_USER) {
        g_got[msg].push_back(wParam);
        return 0;
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

class ChannelTest : public IpcTest {
protected:
    void SetUp() override
    {
        IpcTest::SetUp();
        g_got.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = sinkProc;
        wc.lpszClassName = "ChanSink";
        ASSERT_NE(RegisterClassA(&wc), 0);
        sink_ = CreateWindowExA(0, "ChanSink", "sink", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
        ASSERT_NE(sink_, nullptr);
    }
    void TearDown() override
    {
        for (auto &r : receivers_)
            if (r.child->running())
                r.child->kill();
        receivers_.clear();
        DestroyWindow(sink_);
        UnregisterClassA("ChanSink", nullptr);
        IpcTest::TearDown();
    }

    std::unique_ptr<za_test::ChildProcess> startPoster(const std::string &tag)
    {
        auto p = std::make_unique<za_test::ChildProcess>();
        EXPECT_TRUE(p->startSelf({}, {"W32_CHAN_ROLE=poster"}, station_->path() + "/stderr-" + tag));
        return p;
    }

    struct Receiver {
        std::unique_ptr<za_test::ChildProcess> child;
        HWND main = nullptr, worker = nullptr;
        int pid = 0;
        std::string stderrPath;
    };

    Receiver &startReceiver(const std::string &name, const char *worker)
    {
        Receiver r;
        r.child = std::make_unique<za_test::ChildProcess>();
        r.stderrPath = station_->path() + "/stderr-" + name;
        EXPECT_TRUE(r.child->startSelf({},
                                       {"W32_CHAN_ROLE=receiver", "W32_CHAN_NAME=" + name,
                                        std::string("W32_CHAN_WORKER=") + worker},
                                       r.stderrPath));
        r.pid = static_cast<int>(r.child->pid());
        za_test::pollUntil(
            [&] {
                r.main = FindWindowA(nullptr, (name + "-main").c_str());
                r.worker = *worker ? FindWindowA(nullptr, (name + "-worker").c_str()) : r.main;
                return r.main && r.worker;
            },
            10000);
        EXPECT_NE(r.main, nullptr);
        EXPECT_NE(r.worker, nullptr);
        receivers_.push_back(std::move(r));
        return receivers_.back();
    }

    void release(const Receiver &r)
    {
        std::ofstream(station_->path() + "/release-" + std::to_string(r.pid)).flush();
    }

    static Tally post(za_test::ChildProcess &p, HWND h, UINT msg, long count)
    {
        Tally t;
        std::string answer =
            p.command("post " + hexOf(h) + " " + std::to_string(msg) + " " + std::to_string(count),
                      60000);
        EXPECT_EQ(sscanf(answer.c_str(), "posted %ld %ld %ld %lu", &t.accepted, &t.quota, &t.other,
                         &t.error),
                  4)
            << answer;
        return t;
    }

    // Asks a receiver's window how many kCount it took (bounded: its thread
    // must take the send).
    static long countOf(HWND h)
    {
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutA(h, kGetCount, 0, 0, SMTO_NORMAL, 10000, &r))
            return -1;
        return static_cast<long>(r);
    }

    static long settledCount(HWND h, long expected)
    {
        za_test::pollUntil([&] { return countOf(h) >= expected; }, 30000);
        za_test::pumpUntil([] { return false; }, 200); // extra arrivals would show
        return countOf(h);
    }

    HWND sink_ = nullptr;
    std::vector<Receiver> receivers_;
};

// ---------------------------------------------------------------------------
// 1. A poster holds nothing anyone waits on: another poster's posts, and the
// receiver's loop, go on while one is stopped in the middle of its posts or
// has died and not been reaped.

enum class Poster { Stopped, Zombie };
struct HoldCase {
    const char *name;
    Poster state;
};
void PrintTo(const HoldCase &c, std::ostream *os)
{
    *os << c.name;
}
class PosterHoldsNobody : public ChannelTest, public ::testing::WithParamInterface<HoldCase> {};

char processState(long long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : '?';
}

TEST_P(PosterHoldsNobody, OtherPostersAndTheLoopGoOn)
{
    const HoldCase &c = GetParam();
    Receiver &r = startReceiver("hold", "");
    auto flooder = startPoster("flooder");
    flooder->write("flood " + hexOf(r.main) + "\n");
    ASSERT_EQ(flooder->readLine(20000).value_or(""), "flooding");
    if (c.state == Poster::Stopped) {
        ASSERT_TRUE(flooder->signal(SIGSTOP));
    } else {
        flooder->kill(); // not reaped until wait(): a zombie
        ASSERT_TRUE(za_test::pollUntil([&] { return processState(flooder->pid()) == 'Z'; }, 5000));
    }
    auto other = startPoster("other");
    Tally t;
    long counted = 0;
    bool releasedFirst = false;
    {
        // A poster or a receiver that waited for the held one could only
        // go on after it was let go.
        za_test::ReleaseAfter resume(5000, [&] { flooder->signal(SIGCONT); });
        t = post(*other, r.main, kCount, 100);
        counted = settledCount(r.main, 100);
        releasedFirst = resume.released();
    }
    EXPECT_EQ(t.accepted, 100);
    EXPECT_EQ(counted, 100);
    EXPECT_FALSE(releasedFirst) << "the other poster or the loop waited for the held one";
    flooder->kill();
}

INSTANTIATE_TEST_SUITE_P(Posters, PosterHoldsNobody,
                         ::testing::Values(HoldCase{"stopped", Poster::Stopped},
                                           HoldCase{"zombie", Poster::Zombie}),
                         [](const ::testing::TestParamInfo<HoldCase> &i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// 2. Thread queues are independent: a worker that takes nothing holds up no
// post to the receiving thread, and a busy receiving thread holds up no post
// to a pumping worker.

TEST_F(ChannelTest, AnIdleWorkerHoldsUpNoPostToTheReceivingThread)
{
    Receiver &r = startReceiver("idleworker", "idle");
    auto poster = startPoster("p");
    EXPECT_EQ(post(*poster, r.worker, kCount, 9999).accepted, 9999);
    EXPECT_EQ(post(*poster, r.main, kCount, 200).accepted, 200);
    EXPECT_EQ(settledCount(r.main, 200), 200);
    release(r);
    EXPECT_EQ(settledCount(r.worker, 9999), 9999);
}

TEST_F(ChannelTest, ABusyReceivingThreadHoldsUpNoPostToAPumpingWorker)
{
    Receiver &r = startReceiver("busymain", "pump");
    ASSERT_TRUE(PostMessageA(r.main, kBusyMain, 0, 0));
    ASSERT_TRUE(za_test::pollUntil(
        [&] { return exists(station_->path() + "/busy-" + std::to_string(r.pid)); }, 10000));
    // The worker echoes each post to this window.
    bool releasedFirst = false;
    long posted = 0;
    {
        za_test::ReleaseAfter free(10000, [&] { release(r); });
        for (WPARAM i = 0; i < 200; ++i)
            posted += PostMessageA(r.worker, kCount, i, reinterpret_cast<LPARAM>(sink_)) ? 1 : 0;
        za_test::pumpUntil([] { return g_got[kEcho].size() >= 200; }, 9000);
        releasedFirst = free.released();
    }
    EXPECT_EQ(posted, 200);
    EXPECT_EQ(g_got[kEcho].size(), 200u);
    EXPECT_FALSE(releasedFirst) << "the worker's posts waited for the receiving thread";
}

// ---------------------------------------------------------------------------
// 3. The quota is Windows': 10,000 posts wait per thread at most, counted at
// the call across every sender, wherever they wait.

struct QuotaCase {
    const char *name;
    int posters;
    long each;
};
void PrintTo(const QuotaCase &c, std::ostream *os)
{
    *os << c.name;
}
class PostQuota : public ChannelTest, public ::testing::WithParamInterface<QuotaCase> {};

TEST_P(PostQuota, TheTenThousandAndFirstFailsAtTheCall)
{
    const QuotaCase &c = GetParam();
    Receiver &r = startReceiver("quota", "idle");
    std::vector<std::unique_ptr<za_test::ChildProcess>> posters;
    for (int i = 0; i < c.posters; ++i)
        posters.push_back(startPoster("p" + std::to_string(i)));
    for (auto &p : posters)
        p->write("post " + hexOf(r.worker) + " " + std::to_string(kCount) + " " +
                 std::to_string(c.each) + "\n");
    Tally sum;
    for (auto &p : posters) {
        Tally t;
        auto line = p->readLine(60000);
        ASSERT_TRUE(line.has_value());
        sscanf(line->c_str(), "posted %ld %ld %ld %lu", &t.accepted, &t.quota, &t.other, &t.error);
        sum.accepted += t.accepted;
        sum.quota += t.quota;
        sum.other += t.other;
    }
    EXPECT_EQ(sum.accepted, 10000);
    EXPECT_EQ(sum.quota, c.posters * c.each - 10000);
    EXPECT_EQ(sum.other, 0);
    release(r);
    EXPECT_EQ(settledCount(r.worker, 10000), 10000);
    // Room again once the worker took them.
    EXPECT_EQ(post(*posters[0], r.worker, kCount, 10).accepted, 10);
}

INSTANTIATE_TEST_SUITE_P(Senders, PostQuota,
                         ::testing::Values(QuotaCase{"one_poster", 1, 10001},
                                           QuotaCase{"two_posters", 2, 6000}),
                         [](const ::testing::TestParamInfo<QuotaCase> &i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// 4. A failure is reported at the call: a post to a window that no longer
// exists fails with 1400 whatever the poster posted before, and no post is
// accepted once the receiver's death is visible.

enum class Gone { Destroyed, KilledReaped, KilledZombie };
struct GoneCase {
    const char *name;
    Gone how;
};
void PrintTo(const GoneCase &c, std::ostream *os)
{
    *os << c.name;
}
bool lockReleased(const std::string &station, int pid)
{
    int fd = open((station + "/p/" + std::to_string(pid) + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

class PostToGone : public ChannelTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(PostToGone, FailsWithInvalidWindowHandle)
{
    const GoneCase &c = GetParam();
    Receiver &r = startReceiver("gone", "");
    HWND target = r.main;
    if (c.how == Gone::Destroyed) {
        target = reinterpret_cast<HWND>(SendMessageA(r.main, kMakeVictim, 0, 0));
        ASSERT_NE(target, nullptr);
    }
    auto poster = startPoster("p");
    ASSERT_EQ(post(*poster, target, kCount, 1).accepted, 1); // it has posted there before
    switch (c.how) {
    case Gone::Destroyed:
        ASSERT_TRUE(SendMessageA(r.main, kDestroyVictim, 0, 0));
        break;
    case Gone::KilledReaped:
        r.child->kill();
        EXPECT_EQ(r.child->wait(10000), za_test::killedStatus);
        break;
    case Gone::KilledZombie:
        // Not reaped. Its lock goes with its last thread: from then on its
        // death is visible, though the process is not gone.
        ASSERT_EQ(kill(r.pid, SIGKILL), 0);
        ASSERT_TRUE(za_test::pollUntil(
            [&] { return lockReleased(station_->path(), r.pid) && processState(r.pid) == 'Z'; },
            5000));
        break;
    }
    Tally t = post(*poster, target, kCount, 100);
    EXPECT_EQ(t.accepted, 0);
    EXPECT_EQ(t.other, 100);
    EXPECT_EQ(t.error, static_cast<unsigned long>(ERROR_INVALID_WINDOW_HANDLE));
}

INSTANTIATE_TEST_SUITE_P(Windows, PostToGone,
                         ::testing::Values(GoneCase{"destroyed", Gone::Destroyed},
                                           GoneCase{"killed_reaped", Gone::KilledReaped},
                                           GoneCase{"killed_zombie", Gone::KilledZombie}),
                         [](const ::testing::TestParamInfo<GoneCase> &i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// 5. No process can crash another through shared memory: the lock file may
// be cut to nothing, the pages cannot be resized or (the process's own)
// written, and a channel handed over unsealed, or scribbled afterwards, is
// refused or diagnosed while everyone else's posts go on.

std::string lockPathOf(const std::string &station, int pid)
{
    return station + "/p/" + std::to_string(pid) + ".lock";
}

TEST_F(ChannelTest, CuttingTheLockFileOrThePagesFaultsNobody)
{
    Receiver &r = startReceiver("cut", "");
    auto poster = startPoster("p");
    ASSERT_EQ(post(*poster, r.main, kCount, 10).accepted, 10);
    std::string lock = lockPathOf(station_->path(), r.pid);
    std::string record = za_test::readFile(lock);
    int ownNo = -1, peerNo = -1;
    ASSERT_EQ(sscanf(record.c_str(), "W32P3 %d %d", &ownNo, &peerNo), 2) << record;
    for (int no : {ownNo, peerNo}) {
        std::string path = "/proc/" + std::to_string(r.pid) + "/fd/" + std::to_string(no);
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        EXPECT_NE(ftruncate(fd, 0), 0) << "a page could be cut";
        EXPECT_NE(ftruncate(fd, 1 << 30), 0) << "a page could be grown";
        void *w = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (no == ownNo) {
            EXPECT_EQ(w, MAP_FAILED) << "the process's own page was writable to another";
        }
        if (w != MAP_FAILED)
            munmap(w, 4096);
        close(fd);
    }
    for (off_t size : {off_t(0), off_t(4096)}) {
        ASSERT_EQ(truncate(lock.c_str(), size), 0);
        EXPECT_EQ(post(*poster, r.main, kCount, 10).accepted, 10);
        EXPECT_EQ(countOf(r.main) >= 0, true) << "the receiver stopped answering";
    }
    EXPECT_EQ(settledCount(r.main, 30), 30);
    EXPECT_TRUE(r.child->running()) << za_test::readFile(r.stderrPath);
}

enum class Hostile { Unsealed, WrongSize, CountJumps, FutureStamp };
struct HostileCase {
    const char *name;
    Hostile what;
    const char *diag; // what the receiver says, or ""
};
void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}
class HostileChannel : public ChannelTest, public ::testing::WithParamInterface<HostileCase> {};

int connectPostSocket(const std::string &station, int pid)
{
    std::string path = station + "/p/" + std::to_string(pid) + ".post";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendHello(int sock, int memfd)
{
    w32u::PostHello hello{w32u::kPostHelloMagic, w32u::kPostHelloVersion, 0,
                          static_cast<uint32_t>(getpid())};
    return sendWithFds(sock, std::string(reinterpret_cast<const char *>(&hello), sizeof hello),
                       {memfd});
}

TEST_P(HostileChannel, IsRefusedOrDiagnosedAndOthersGoOn)
{
    const HostileCase &c = GetParam();
    Receiver &r = startReceiver("hostile", "");
    int sock = connectPostSocket(station_->path(), r.pid);
    ASSERT_GE(sock, 0);
    size_t bytes = c.what == Hostile::WrongSize ? w32u::kChannelBytes - 4096 : w32u::kChannelBytes;
    int memfd = memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_EQ(ftruncate(memfd, static_cast<off_t>(bytes)), 0);
    if (c.what != Hostile::Unsealed) {
        ASSERT_EQ(fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    }
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto *ring = static_cast<w32u::PostChannel *>(p);
    ring->capacity = w32u::kChannelCapacity;
    ring->magic = w32u::kChannelMagic;
    ASSERT_TRUE(sendHello(sock, memfd));
    close(memfd);
    // One honest post first, to the main window, once the channel is taken
    // over (the receiver then asks for a bell), as a poster of ours posts
    // only after its hello. The bounds only end a hang.
    if (c.what == Hostile::CountJumps || c.what == Hostile::FutureStamp) {
        ASSERT_TRUE(za_test::pollUntil([&] { return ring->bellArmed.load() == 1; }, 20000));
        ring->slots[0] = w32u::ChannelPost{
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r.main)), kCount, 0, 0, 0, 0, 1};
        if (c.what == Hostile::FutureStamp)
            ring->slots[0].stampNs = ~0ull;
        ring->tail = 1;
        ring->bellArmed = 0;
        char bell = 'b';
        EXPECT_EQ(::send(sock, &bell, 1, MSG_NOSIGNAL), 1);
        ASSERT_TRUE(za_test::pollUntil([&] { return ring->head.load() == 1; }, 20000))
            << za_test::readFile(r.stderrPath);
    }
    if (c.what == Hostile::CountJumps) {
        ring->tail.fetch_add(5000000);
        char bell = 'b';
        EXPECT_EQ(::send(sock, &bell, 1, MSG_NOSIGNAL), 1);
    }
    auto poster = startPoster("p");
    EXPECT_EQ(post(*poster, r.main, kCount, 50).accepted, 50);
    long expected = 50 + (c.what == Hostile::CountJumps || c.what == Hostile::FutureStamp ? 1 : 0);
    EXPECT_EQ(settledCount(r.main, expected), expected) << za_test::readFile(r.stderrPath);
    EXPECT_TRUE(r.child->running());
    if (*c.diag) {
        za_test::pollUntil(
            [&] { return za_test::readFile(r.stderrPath).find(c.diag) != std::string::npos; }, 5000);
        EXPECT_NE(za_test::readFile(r.stderrPath).find(c.diag), std::string::npos)
            << za_test::readFile(r.stderrPath);
    }
    munmap(p, bytes);
    close(sock);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, HostileChannel,
    ::testing::Values(
        HostileCase{"unsealed", Hostile::Unsealed, "not a memory file sealed against resizing"},
        HostileCase{"wrong_size", Hostile::WrongSize, "not a memory file of the channel's size"},
        HostileCase{"count_jumps", Hostile::CountJumps, "was overwritten"},
        HostileCase{"future_stamp", Hostile::FutureStamp, ""}),
    [](const ::testing::TestParamInfo<HostileCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// 6. Only the processes the receiver let in can wake it: no socket of the
// layer has an abstract name (reachable by any user of the machine), and
// another user cannot reach the station's sockets.

std::vector<std::string> socketInodes(int pid)
{
    std::vector<std::string> out;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        char target[128] = {};
        if (readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 &&
            strncmp(target, "socket:[", 8) == 0)
            out.push_back(std::string(target + 8, strlen(target) - 9));
    }
    closedir(d);
    return out;
}

TEST_F(ChannelTest, NoSocketHasAnAbstractName)
{
    Receiver &r = startReceiver("abstract", "");
    auto poster = startPoster("p");
    ASSERT_EQ(post(*poster, r.main, kCount, 1).accepted, 1);
    std::vector<std::string> inodes = socketInodes(r.pid);
    ASSERT_FALSE(inodes.empty());
    std::ifstream table("/proc/net/unix");
    std::string line;
    long abstract = 0;
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string f[8];
        for (auto &x : f)
            in >> x;
        std::string path;
        in >> path;
        if (!path.empty() && path[0] == '@' &&
            std::find(inodes.begin(), inodes.end(), f[6]) != inodes.end())
            ++abstract;
    }
    EXPECT_EQ(abstract, 0);
}

TEST_F(ChannelTest, AnotherUserCannotReachTheSockets)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    {
        // A checkout under a directory of root's alone keeps user nobody
        // from running this program at all.
        za_test::ChildProcess probe;
        probe.serveMessages(false);
        ASSERT_TRUE(probe.start(
            {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh",
             "-c", "test -x \"$0\" && test -r \"${0%/*}/libw32layer.so\"", za_test::selfPath()}));
        if (probe.wait(10000) != 0)
            GTEST_SKIP() << "user nobody cannot run " << za_test::selfPath();
    }
    Receiver &r = startReceiver("otheruser", "");
    za_test::ChildProcess intruder;
    ASSERT_TRUE(intruder.start({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                "--clear-groups", za_test::selfPath()},
                               station_->path() + "/stderr-intruder",
                               {"W32_CHAN_ROLE=intruder", "W32_CHAN_STATION=" + station_->path(),
                                "W32_CHAN_PID=" + std::to_string(r.pid)}));
    auto post = intruder.readLine(10000);
    auto sock = intruder.readLine(10000);
    ASSERT_TRUE(post && sock) << za_test::readFile(station_->path() + "/stderr-intruder");
    EXPECT_EQ(*post, "post Permission denied");
    EXPECT_EQ(*sock, "sock Permission denied");
    EXPECT_EQ(intruder.wait(10000), 0);
}

// ---------------------------------------------------------------------------
// 7. Causally ordered posts from two processes arrive in that order.

TEST_F(ChannelTest, PostsThatFollowEachOtherAcrossProcessesArriveInThatOrder)
{
    auto poster = startPoster("p");
    constexpr long kRounds = 1500;
    std::string answer =
        poster->command("handoff " + hexOf(sink_) + " " + std::to_string(kRounds), 60000);
    long accepted = -1;
    ASSERT_EQ(sscanf(answer.c_str(), "handoff %ld", &accepted), 1) << answer;
    EXPECT_EQ(accepted, 2 * kRounds);
    za_test::pumpUntil([] { return g_got[kSeq].size() >= 2 * kRounds; }, 30000);
    const std::vector<WPARAM> &seen = g_got[kSeq];
    ASSERT_EQ(seen.size(), static_cast<size_t>(2 * kRounds));
    long bad = 0;
    for (size_t i = 0; i < seen.size(); ++i)
        bad += seen[i] != i;
    EXPECT_EQ(bad, 0);
}

} // namespace
} // namespace platform_test
