#include "profile_file.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace w32kernel {
namespace {

constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorLockViolation = 33;
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorPathNotFound = 3;
constexpr DWORD kErrorFileTooLarge = 223;
constexpr int kLockWaitMs = 10000; // a writer that holds the lock longer is stuck

void diagnose(const std::string &path, const char *problem)
{
    std::string line = "w32layer: profile file \"" + path + "\": " + problem + "\n";
    OutputDebugStringA(line.c_str());
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

DWORD errorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: // past the process's file size limit: no room for it either
        return kErrorDiskFull;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// O_NONBLOCK so that opening a FIFO never waits for a writer; the file is
// checked to be a regular one before anything is read.
int openForProfile(const std::string &path, int extraFlags)
{
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extraFlags, 0666);
}

FileRead readOpenFile(int fd, const std::string &path, std::string &content)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        diagnose(path, "not a regular file, ignored");
        SetLastError(kErrorAccessDenied);
        return FileRead::Refused;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxProfileBytes) {
        diagnose(path, "larger than 16 MiB, ignored");
        SetLastError(kErrorFileTooLarge);
        return FileRead::Refused;
    }
    content.clear();
    content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            diagnose(path, strerror(errno));
            SetLastError(errorFromErrno(errno));
            return FileRead::Refused;
        }
        if (got == 0)
            return FileRead::Ok;
        // The file may grow while it is read; the cap holds regardless.
        if (content.size() + static_cast<size_t>(got) > kMaxProfileBytes) {
            diagnose(path, "larger than 16 MiB, ignored");
            SetLastError(kErrorFileTooLarge);
            return FileRead::Refused;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
}

// Waits a bounded time for the lock, so that a stuck writer elsewhere makes
// this write fail instead of hanging the caller.
bool lockExclusive(int fd)
{
    for (int waited = 0; waited < kLockWaitMs; ++waited) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        timespec tick{0, 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    return false;
}

bool writeAllAt(int fd, const std::string &content)
{
    size_t done = 0;
    while (done < content.size()) {
        ssize_t put =
            pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

std::string directoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void syncDirectory(const std::string &dir)
{
    Fd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0)
        fsync(dirFd.get());
}

enum class Replaced { Done, Failed, NotPossible };

// Gives the new file the old one's owner, group and permissions. Changing
// the owner before the mode, as chown clears the set-id bits.
bool takeOverIdentity(int fd, const struct stat &original)
{
    struct stat made;
    if (fstat(fd, &made) != 0)
        return false;
    if ((made.st_uid != original.st_uid || made.st_gid != original.st_gid) &&
        fchown(fd, original.st_uid, original.st_gid) != 0)
        return false;
    return fchmod(fd, original.st_mode & 07777) == 0;
}

// Writes content to a new file beside target and renames it over target.
// NotPossible when the new file cannot be made there or cannot get target's
// owner and group (another user's file the caller may write): the caller
// then rewrites target in place rather than give it a new owner.
Replaced replaceAtomically(const std::string &target, const struct stat &original,
                           const std::string &content)
{
    std::string base = target.substr(target.rfind('/') + 1);
    std::string dir = directoryOf(target);
    std::string temp = dir + "/." + base + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            return Replaced::NotPossible;
        SetLastError(errorFromErrno(errno));
        return Replaced::Failed;
    }
    if (!takeOverIdentity(fd, original)) {
        close(fd);
        unlink(temp.c_str());
        return Replaced::NotPossible;
    }
    // The old file stays untouched until the rename; whatever fails before
    // it (a full disk first of all) leaves it as it was.
    int error = 0;
    if (!writeAllAt(fd, content) || fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error == 0) {
        syncDirectory(dir);
        return Replaced::Done;
    }
    unlink(temp.c_str());
    SetLastError(errorFromErrno(error));
    return Replaced::Failed;
}

// Makes room for size bytes before anything is overwritten, so that a full
// disk stops the write while the file is still whole. Space the reservation
// added past the old end goes again when it fails.
bool reserveSpace(int fd, off_t oldSize, size_t size)
{
    if (static_cast<off_t>(size) <= oldSize)
        return true;
    int error;
    while ((error = posix_fallocate(fd, 0, static_cast<off_t>(size))) == EINTR) {
    }
    if (error == 0)
        return true;
    while (ftruncate(fd, oldSize) != 0 && errno == EINTR) {
    }
    SetLastError(errorFromErrno(error));
    return false;
}

// Rewrites the open file itself, keeping its inode and so its owner. Not
// atomic for readers: used only where a replacement would change the owner.
// The space is reserved first; should a write still fail, the old content
// is put back.
bool rewriteInPlace(int fd, const std::string &old, const std::string &content)
{
    off_t oldSize = static_cast<off_t>(old.size());
    if (!reserveSpace(fd, oldSize, content.size()))
        return false;
    if (writeAllAt(fd, content) && ftruncate(fd, static_cast<off_t>(content.size())) == 0 &&
        fsync(fd) == 0)
        return true;
    int error = errno;
    if (writeAllAt(fd, old))
        ftruncate(fd, oldSize);
    SetLastError(errorFromErrno(error));
    return false;
}

// Writes go to the file a symbolic link points at, keeping the link. A link
// to nothing is not written through: creating a file wherever a link
// points would let whoever placed it choose where this process writes.
// False, with why, for a link that leads to no file.
bool resolveTarget(const std::string &path, std::string &target, std::string &why)
{
    struct stat st;
    target = path;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return true;
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) {
        why = errno == ENOENT ? "a symbolic link to a missing file, not written" : strerror(errno);
        return false;
    }
    target = resolved;
    return true;
}

// Opens target for reading and writing, as the caller: a file the caller
// could not write itself is refused here, whoever owns its directory.
int openForWriting(const std::string &target)
{
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        diagnose(target, "not a regular file, ignored");
        SetLastError(kErrorAccessDenied);
        return -1;
    }
    int fd = open(target.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                  0666);
    if (fd < 0) {
        int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            diagnose(target, strerror(error));
        // With O_CREAT only the directory can be missing: Windows says
        // ERROR_PATH_NOT_FOUND there.
        SetLastError(error == ENOENT || error == ENOTDIR ? kErrorPathNotFound
                                                         : errorFromErrno(error));
    }
    return fd;
}

} // namespace

FileRead readProfileFile(const std::string &linuxPath, std::string &content)
{
    Fd fd(openForProfile(linuxPath, 0));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FileRead::Missing;
        }
        SetLastError(errorFromErrno(errno));
        diagnose(linuxPath, strerror(errno));
        return FileRead::Refused;
    }
    return readOpenFile(fd.get(), linuxPath, content);
}

bool updateProfileFile(const std::string &linuxPath,
                       const std::function<bool(const std::string &old, std::string &updated)> &edit)
{
    std::string target, why;
    bool resolved = resolveTarget(linuxPath, target, why);
    if (!resolved) {
        // Deleting through a link to nothing has nothing to delete; making
        // the file there would write wherever the link's maker chose.
        std::string unused;
        if (!edit(std::string(), unused))
            return true;
        diagnose(linuxPath, why.c_str());
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // The lock lives on the file itself; after a writer renames a new file
    // into place, anyone locked on the old one sees a different inode and
    // starts again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        Fd fd(openForWriting(target));
        if (fd.get() < 0)
            return false;
        if (!lockExclusive(fd.get())) {
            diagnose(target, "locked by another writer for too long");
            SetLastError(kErrorLockViolation);
            return false;
        }
        struct stat locked, current;
        if (fstat(fd.get(), &locked) != 0)
            return false;
        if (stat(target.c_str(), &current) != 0 || current.st_ino != locked.st_ino ||
            current.st_dev != locked.st_dev)
            continue;
        std::string old, content;
        if (readOpenFile(fd.get(), target, old) != FileRead::Ok)
            return false;
        if (!edit(old, content))
            return true;
        if (content.size() > kMaxProfileBytes) {
            SetLastError(kErrorFileTooLarge);
            return false;
        }
        Replaced replaced = replaceAtomically(target, locked, content);
        if (replaced == Replaced::NotPossible)
            return rewriteInPlace(fd.get(), old, content);
        return replaced == Replaced::Done;
    }
    SetLastError(kErrorLockViolation);
    return false;
}

} // namespace w32kernel
