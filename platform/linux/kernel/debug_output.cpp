// The debugger output on Linux: standard error by default, or a file or
// nothing as W32_DEBUG_OUTPUT says; the text goes out unchanged, in one
// write, with nothing added. Tests may capture it through a sink.
#include <w32layer.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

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

// The open file named by W32_DEBUG_OUTPUT, kept while the variable names it.
std::mutex fileMutex;
std::string openPath;
int openFd = -1;
std::string failedPath;

// Writes all of the text; a single write(2) whenever the kernel takes it
// whole, which it does for files opened O_APPEND and for pipe writes up to
// PIPE_BUF, so lines of several processes never interleave.
void writeAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        ssize_t done = write(fd, text, length);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return; // nowhere left to report it
        }
        text += done;
        length -= static_cast<size_t>(done);
    }
}

void noticeOnce(const char *path, const std::string &reason)
{
    if (failedPath == path)
        return;
    failedPath = path;
    std::string notice = "w32layer: W32_DEBUG_OUTPUT: cannot open \"" + failedPath +
                         "\": " + reason + "; using standard error\n";
    writeAll(STDERR_FILENO, notice.data(), notice.size());
}

// Opens the file the caller asked for, but only one of the caller's own (or a
// character device such as /dev/null): a
// symbolic link or another user's file would let whoever placed it there
// steer, or read, what this process writes. O_NONBLOCK keeps a FIFO without
// a reader from holding the caller up; it is cleared once open.
int openOwnFile(const char *path, std::string &why)
{
    int fd = open(path,
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                  0600);
    if (fd < 0) {
        why = errno == ELOOP ? "a symbolic link, not followed" : strerror(errno);
        return -1;
    }
    struct stat st;
    // A character device (/dev/null, a terminal) holds no one's data: the
    // kernel's own permission check on open is the whole story there.
    if (fstat(fd, &st) != 0 || (st.st_uid != geteuid() && !S_ISCHR(st.st_mode))) {
        why = "owned by another user";
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The descriptor for a file target, or -1 when it cannot be used: then the
// text goes to standard error instead of being lost, with one notice per path.
int fileTarget(const char *path)
{
    if (openFd >= 0 && openPath == path)
        return openFd;
    if (openFd >= 0) {
        close(openFd);
        openFd = -1;
        openPath.clear();
    }
    std::string why;
    int fd = openOwnFile(path, why);
    if (fd < 0) {
        noticeOnce(path, why);
        return -1;
    }
    openFd = fd;
    openPath = path;
    return fd;
}

void writeToConfiguredOutput(const char *text, size_t length)
{
    const char *target = getenv("W32_DEBUG_OUTPUT");
    if (target && strcmp(target, "off") == 0)
        return;
    if (!target || !*target || strcmp(target, "stderr") == 0) {
        writeAll(STDERR_FILENO, text, length);
        return;
    }
    std::lock_guard<std::mutex> lock(fileMutex);
    int fd = fileTarget(target);
    writeAll(fd >= 0 ? fd : STDERR_FILENO, text, length);
}

} // namespace

W32API void WINAPI OutputDebugStringA(LPCSTR text)
{
    if (!text)
        return;
    // Like Windows, the debugger output leaves the caller's last error alone.
    int savedErrno = errno;
    DWORD savedError = GetLastError();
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
