// The debugger output on Linux: standard error by default, or a file, FIFO,
// socket or nothing as W32_DEBUG_OUTPUT says; the text goes out unchanged,
// in one write, with nothing added. Tests may capture it through a sink.
//
// Whoever reads the output is another process that may stall or leave: a
// text never waits longer than kStallWaitMs for room, never raises SIGPIPE
// in the caller, and what could not be written is dropped and counted. The
// count reaches the reader as one notice line ahead of the next text that
// gets through (or, at the latest, when the process exits).
//
// Several processes may share one pipe, FIFO or file: a pipe or socket gets
// each text in pieces of at most kPieceBytes, each written whole or not at
// all (the system never interleaves a pipe write of up to PIPE_BUF bytes),
// so that no reader ever sees one text cut into another's.
#include <w32layer.h>

#include "fork_reset.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace {

// How long one text may wait for a slow reader; once a text was dropped,
// later ones do not wait at all until the reader takes a whole text again.
constexpr int kStallWaitMs = 50;

// The largest write a pipe takes whole or refuses whole.
constexpr size_t kPieceBytes = PIPE_BUF;
static_assert(kPieceBytes >= 512, "a notice and a short text fit one piece");

struct Sink {
    W32DebugSink function = nullptr;
    void *context = nullptr;
    bool exclusive = false;
};

// Recursive so that a sink may itself call OutputDebugStringA; holding it
// across the call means a sink never runs concurrently with itself and never
// runs after w32SetDebugSink(null) has returned.
std::recursive_mutex sinkMutex;
Sink sink;

// One place the text goes, with what was dropped on the way there.
struct Target {
    int fd = -1;
    bool isSocket = false;
    bool isPipe = true;   // writes may raise SIGPIPE (a pipe, FIFO or what fstat cannot tell)
    bool stalled = false; // the last text did not get through whole
    bool gone = false;    // a socket whose listener closed the connection
    bool cut = false;     // the last text went out in part: the reader's line is open
    // Texts not delivered whole (or not at all) since the last notice that
    // got through; a text of which some pieces went out counts as well.
    unsigned long long droppedTexts = 0;
    unsigned long long droppedBytes = 0;
};

// The file named by W32_DEBUG_OUTPUT, kept while the variable names it.
std::mutex outputMutex;
std::string openPath;
Target named;
std::string failedPath;

// Standard error seen through a descriptor of its own when it is a pipe or
// FIFO (a non-blocking one, without touching the flags of descriptor 2,
// which the program shares), or descriptor 2 itself otherwise.
Target standardError;
dev_t stderrDevice = 0;
ino_t stderrInode = 0;

long long monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// write(2) to a pipe without a reader raises SIGPIPE, whose default action
// ends the program. The signal is blocked in this thread around the write,
// and the one the write raised is taken back, unless one was pending before
// (that one belongs to the program and stays). Sockets need none of this:
// MSG_NOSIGNAL says it per call.
ssize_t writeWithoutSigpipe(const Target &target, const char *text, size_t length)
{
    if (target.isSocket)
        return send(target.fd, text, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (!target.isPipe)
        return write(target.fd, text, length);
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);
    ssize_t done = write(target.fd, text, length);
    int error = errno;
    if (done < 0 && error == EPIPE && !wasPending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return done;
}

// Whether the target takes a text in pieces, each whole or not at all: a
// pipe or FIFO (shared with other writers) and a socket. A regular file is
// appended to in one write, a terminal written as it comes.
bool inPieces(const Target &target)
{
    return target.isPipe || target.isSocket;
}

enum class Sent { Whole, Nothing, Part };

// Writes one piece within the deadline. A pipe takes a piece of up to
// PIPE_BUF bytes whole or refuses it whole (EAGAIN), so waiting for room
// never leaves half of it behind; a stream socket is written only once poll
// says it has room, which for a Unix socket means far more than one piece.
Sent writePiece(Target &target, const char *text, size_t length, long long deadline)
{
    size_t done = 0;
    while (done < length) {
        if (target.isSocket) {
            pollfd room{target.fd, POLLOUT, 0};
            long long left = deadline - monotonicMs();
            if (poll(&room, 1, left > 0 ? static_cast<int>(left) : 0) == 0)
                return done == 0 ? Sent::Nothing : Sent::Part;
        }
        ssize_t put = writeWithoutSigpipe(target, text + done, length - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The reader left, or the target broke. A FIFO gets its next
            // reader on the same descriptor; a socket needs a new connection.
            target.gone = target.isSocket;
            return done == 0 ? Sent::Nothing : Sent::Part;
        }
        long long left = deadline - monotonicMs();
        if (left <= 0)
            return done == 0 ? Sent::Nothing : Sent::Part;
        pollfd room{target.fd, POLLOUT, 0};
        poll(&room, 1, static_cast<int>(left));
    }
    return Sent::Whole;
}

int formatNotice(const Target &target, char *out, size_t size)
{
    return snprintf(out, size,
                    "%sw32layer: debugger output: %llu texts (%llu bytes) dropped, "
                    "the reader did not take them\n",
                    target.cut ? "\n" : "", target.droppedTexts, target.droppedBytes);
}

void noticeDelivered(Target &target)
{
    target.droppedTexts = 0;
    target.droppedBytes = 0;
    target.cut = false;
}

void countDropped(Target &target, size_t bytes)
{
    target.stalled = true;
    target.droppedTexts += 1;
    target.droppedBytes += bytes;
}

// Sends a text, preceded by the notice of what was dropped before it when
// there is one; a text that does not get through whole is counted instead.
// The notice and a text that fit one piece together go out as one piece;
// otherwise the notice goes first, on its own, and the text only after it.
void deliver(Target &target, const char *text, size_t length)
{
    const long long deadline = monotonicMs() + (target.stalled ? 0 : kStallWaitMs);
    const bool pieces = inPieces(target);
    const size_t pieceLimit = pieces ? kPieceBytes : length;
    if (target.droppedTexts > 0) {
        char notice[kPieceBytes];
        size_t noticeLength = static_cast<size_t>(formatNotice(target, notice, 200));
        if (noticeLength + length <= kPieceBytes) {
            memcpy(notice + noticeLength, text, length);
            if (writePiece(target, notice, noticeLength + length, deadline) == Sent::Whole) {
                noticeDelivered(target);
                target.stalled = false;
            } else {
                countDropped(target, length);
            }
            return;
        }
        Sent sent = writePiece(target, notice, noticeLength, deadline);
        if (sent == Sent::Part)
            target.cut = true; // only a stream socket: the reader's line is open
        if (sent != Sent::Whole) {
            countDropped(target, length);
            return;
        }
        noticeDelivered(target);
    }
    size_t done = 0;
    while (done < length) {
        size_t piece = std::min(pieceLimit, length - done);
        Sent sent = writePiece(target, text + done, piece, deadline);
        if (sent != Sent::Whole) {
            if (done > 0 || sent == Sent::Part)
                target.cut = true;
            countDropped(target, length - done);
            return;
        }
        done += piece;
    }
    target.stalled = false;
}

// At exit, the count of texts dropped since the last notice would be lost
// with the process: it goes out on its own, with one more bounded wait.
void sendPendingNotice(Target &target)
{
    if (target.fd < 0 || target.droppedTexts == 0)
        return;
    char notice[200];
    size_t noticeLength = static_cast<size_t>(formatNotice(target, notice, sizeof notice));
    if (writePiece(target, notice, noticeLength, monotonicMs() + kStallWaitMs) == Sent::Whole)
        noticeDelivered(target);
}

Target &stderrTarget();

void noticeOnce(const char *path, const std::string &reason)
{
    if (failedPath == path)
        return;
    failedPath = path;
    std::string notice = "w32layer: W32_DEBUG_OUTPUT: cannot open \"" + failedPath +
                         "\": " + reason + "; using standard error\n";
    deliver(stderrTarget(), notice.data(), notice.size());
}

// Connects to a listening Unix socket at path, without waiting for it.
int connectSocket(const char *path, std::string &why)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path) {
        why = "socket path too long";
        return -1;
    }
    strcpy(address.sun_path, path);
    for (int type : {SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET}) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        int error = errno;
        close(fd);
        if (error != EPROTOTYPE) {
            why = strerror(error);
            return -1;
        }
    }
    why = strerror(errno);
    return -1;
}

// Opens the file the caller asked for, but only one of the caller's own (or a
// character device such as /dev/null): a symbolic link or another user's
// file would let whoever placed it there steer, or read, what this process
// writes. O_NONBLOCK keeps a FIFO without a reader from holding the caller
// up, at open and at every write; on a regular file it changes nothing.
bool openOwnFile(const char *path, Target &target, std::string &why)
{
    target.isSocket = false;
    target.fd = open(path,
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                     0600);
    struct stat st;
    if (target.fd < 0 && errno == ENXIO && lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
        if (st.st_uid != geteuid()) {
            why = "owned by another user";
            return false;
        }
        target.fd = connectSocket(path, why);
        target.isSocket = target.fd >= 0;
        return target.isSocket;
    }
    if (target.fd < 0) {
        why = errno == ELOOP ? "a symbolic link, not followed" : strerror(errno);
        return false;
    }
    // A character device (/dev/null, a terminal) holds no one's data: the
    // kernel's own permission check on open is the whole story there.
    if (fstat(target.fd, &st) != 0 || (st.st_uid != geteuid() && !S_ISCHR(st.st_mode))) {
        why = "owned by another user";
        close(target.fd);
        target.fd = -1;
        return false;
    }
    target.isPipe = S_ISFIFO(st.st_mode);
    return true;
}

// The target for a path, or null when it cannot be used: then the text
// goes to standard error instead of being lost, with one notice per path. A
// socket whose listener went away is connected afresh for the next text,
// and the count of what was dropped carries over to it.
Target *fileTarget(const char *path)
{
    if (named.fd >= 0 && !named.gone && openPath == path)
        return &named;
    Target fresh;
    if (openPath == path) {
        fresh.droppedTexts = named.droppedTexts;
        fresh.droppedBytes = named.droppedBytes;
        fresh.stalled = named.stalled;
    }
    if (named.fd >= 0)
        close(named.fd);
    named = Target();
    openPath.clear();
    std::string why;
    Target opened;
    if (!openOwnFile(path, opened, why)) {
        named = fresh;
        openPath = path;
        noticeOnce(path, why);
        return nullptr;
    }
    fresh.fd = opened.fd;
    fresh.isSocket = opened.isSocket;
    fresh.isPipe = opened.isPipe;
    named = fresh;
    openPath = path;
    return &named;
}

Target &stderrTarget()
{
    struct stat st;
    bool known = fstat(STDERR_FILENO, &st) == 0;
    if (!known || !S_ISFIFO(st.st_mode)) {
        if (standardError.fd > STDERR_FILENO)
            close(standardError.fd);
        standardError.fd = STDERR_FILENO;
        standardError.isSocket = known && S_ISSOCK(st.st_mode);
        standardError.isPipe = !known;
        return standardError;
    }
    if (standardError.fd > STDERR_FILENO && st.st_dev == stderrDevice && st.st_ino == stderrInode)
        return standardError;
    if (standardError.fd > STDERR_FILENO)
        close(standardError.fd);
    // A pipe opened again through /proc is the same pipe with a file
    // description of this layer's own, which may be non-blocking.
    int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    standardError.fd = fd >= 0 ? fd : STDERR_FILENO;
    standardError.isSocket = false;
    standardError.isPipe = true;
    stderrDevice = st.st_dev;
    stderrInode = st.st_ino;
    return standardError;
}

void writeToConfiguredOutput(const char *text, size_t length)
{
    const char *target = getenv("W32_DEBUG_OUTPUT");
    if (target && strcmp(target, "off") == 0)
        return;
    std::lock_guard<std::mutex> lock(outputMutex);
    Target *chosen = nullptr;
    if (target && *target && strcmp(target, "stderr") != 0)
        chosen = fileTarget(target);
    if (!chosen)
        chosen = &stderrTarget();
    deliver(*chosen, text, length);
}

// fork(): a child must be able to write at once, whatever the parent's
// other threads were doing. The output lock is held by a writer for at most
// one bounded wait (plus an open or a write to a regular file or terminal),
// so fork() takes it first, for a bounded time, and the child starts from a
// state nobody was changing. A holder stuck longer (a stopped terminal)
// delays fork() by that bound; the child then abandons the parent's state
// as it was rather than trust it. Either way the child counts only its own
// drops and opens the target anew: it never shares a socket connection
// with its parent, whose texts would mix with its own.
constexpr int kForkLockWaitMs = 4 * kStallWaitMs;
bool forkHeldOutput = false;

void takeOutputForFork()
{
    forkHeldOutput = false;
    for (long long deadline = monotonicMs() + kForkLockWaitMs;;) {
        if (outputMutex.try_lock()) {
            forkHeldOutput = true;
            return;
        }
        if (monotonicMs() >= deadline)
            return;
        timespec tick{0, 200 * 1000};
        nanosleep(&tick, nullptr);
    }
}

void releaseOutputInParent()
{
    if (forkHeldOutput)
        outputMutex.unlock();
}

void forgetParentOutputInChild()
{
    if (forkHeldOutput) {
        // Consistent: close the copies, which only this child holds.
        if (named.fd >= 0)
            close(named.fd);
        if (standardError.fd > STDERR_FILENO)
            close(standardError.fd);
        named = Target();
        standardError = Target();
        openPath.clear();
        failedPath.clear();
    } else {
        // Possibly half changed: left behind, never freed or closed.
        new (&named) Target();
        new (&standardError) Target();
        new (&openPath) std::string();
        new (&failedPath) std::string();
    }
    stderrDevice = 0;
    stderrInode = 0;
    w32u::reviveMutex(outputMutex);
    // The sink's lock is held across the sink, which may take any time: it
    // is not waited for, only put back. The sink itself stays.
    w32u::reviveMutex(sinkMutex);
}

const bool forkHooks =
    (w32u::onFork(takeOutputForFork, releaseOutputInParent, forgetParentOutputInChild), true);

// Sends the count of what was dropped since the last notice when the
// process exits normally; a thread still writing then keeps the lock and
// its count is left as it is.
struct NoticeAtExit {
    ~NoticeAtExit()
    {
        if (!outputMutex.try_lock())
            return;
        sendPendingNotice(named);
        sendPendingNotice(standardError);
        outputMutex.unlock();
    }
} noticeAtExit;

} // namespace

W32API void WINAPI OutputDebugStringA(LPCSTR text)
{
    if (!text)
        return;
    // Like Windows, the debugger output leaves the caller's last error alone.
    int savedErrno = errno;
    DWORD savedError = GetLastError();
    try {
        bool exclusive = false;
        {
            std::lock_guard<std::recursive_mutex> lock(sinkMutex);
            if (sink.function) {
                sink.function(text, sink.context);
                exclusive = sink.exclusive;
            }
        }
        size_t length = strlen(text);
        if (!exclusive && length > 0)
            writeToConfiguredOutput(text, length);
    } catch (...) {
        // Debugger output is best effort; nothing may escape to the caller.
    }
    SetLastError(savedError);
    errno = savedErrno;
}

W32API void w32SetDebugSink(W32DebugSink function, void *context, int exclusive)
{
    std::lock_guard<std::recursive_mutex> lock(sinkMutex);
    sink.function = function;
    sink.context = function ? context : nullptr;
    sink.exclusive = function && exclusive != 0;
}
