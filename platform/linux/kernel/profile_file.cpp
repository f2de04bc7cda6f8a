#include "profile_file.h"

#include "fork_reset.h"

#include <windows.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace w32kernel {
namespace {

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
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: // past the process's file size limit: no room for it either
        return ERROR_DISK_FULL;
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

bool tailHasMarker(int fd, off_t size);

// Reads the whole file into raw, up to cap bytes; past 16 MiB only when its
// tail holds the marker of an unfinished in-place write (see below).
FileRead readRaw(int fd, const std::string &path, std::string &raw, size_t cap)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        diagnose(path, "not a regular file, ignored");
        SetLastError(ERROR_ACCESS_DENIED);
        return FileRead::Refused;
    }
    if (static_cast<unsigned long long>(st.st_size) > cap ||
        (static_cast<unsigned long long>(st.st_size) > kMaxProfileBytes &&
         !tailHasMarker(fd, st.st_size))) {
        diagnose(path, "larger than 16 MiB, ignored");
        SetLastError(ERROR_FILE_TOO_LARGE);
        return FileRead::Refused;
    }
    raw.clear();
    raw.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(raw.size()));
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
        if (raw.size() + static_cast<size_t>(got) > cap) {
            diagnose(path, "larger than 16 MiB, ignored");
            SetLastError(ERROR_FILE_TOO_LARGE);
            return FileRead::Refused;
        }
        raw.append(buffer, static_cast<size_t>(got));
    }
}

// ---- The in-place rewrite and what an interrupted one leaves ----
//
// A file rewritten in place (another user's file, or one in a directory the
// writer may not add to) cannot be swapped for a new one. Before a byte of
// the old content is overwritten, a marker goes after the end of both the
// old and the new content (blanks fill the gap up to the longer one):
//
//   \n;w32layer unfinished write: old <n> <crc>, new <m> <crc>, undo <a> <k>\n
//   ;<hex of up to 32 old bytes>\n ...      (k old bytes from offset a)
//   ;w32layer end <crc of the marker up to here>\n
//
// then the changed bytes are written, and the file is cut to the new size,
// which takes the marker away in one step. Whoever reads the file while the
// marker is there reads the first n bytes when they are still the old
// content, the first m when they are already the new one (each told by its
// CRC-32), or the old content put together again from the undo bytes; the
// next writer puts the file back to that, byte for byte. The marker is a
// comment to any profile reader, so a file left with it reads as the old
// content even elsewhere. Undo bytes are kept for changes of up to
// kMaxUndoBytes, and only when the space is there: a write whose undo does
// not fit goes on without it.

constexpr const char kMarkerStart[] = "\n;w32layer unfinished write: ";
constexpr const char kMarkerEnd[] = ";w32layer end ";
constexpr size_t kMaxUndoBytes = 1u << 20;
constexpr size_t kUndoBytesPerLine = 32;
// The most a marker adds to a file: its lines and the undo bytes in hex.
constexpr size_t kMaxMarkerBytes = 256 + (kMaxUndoBytes / kUndoBytesPerLine) * 3 + 2 * kMaxUndoBytes;

uint32_t crc32Of(const char *data, size_t length)
{
    static uint32_t table[256];
    static const bool filled = [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)filled;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string makeMarker(const std::string &old, const std::string &updated, size_t same, bool withUndo)
{
    size_t undo = withUndo ? old.size() - same : 0;
    char head[200];
    snprintf(head, sizeof head, "%sold %zu %08x, new %zu %08x, undo %zu %zu\n", kMarkerStart,
             old.size(), crc32Of(old.data(), old.size()), updated.size(),
             crc32Of(updated.data(), updated.size()), same, undo);
    std::string marker = head;
    static const char digits[] = "0123456789abcdef";
    for (size_t at = same; at < same + undo; at += kUndoBytesPerLine) {
        marker += ';';
        for (size_t i = at; i < same + undo && i < at + kUndoBytesPerLine; ++i) {
            unsigned char byte = static_cast<unsigned char>(old[i]);
            marker += digits[byte >> 4];
            marker += digits[byte & 15];
        }
        marker += '\n';
    }
    char end[40];
    snprintf(end, sizeof end, "%s%08x\n", kMarkerEnd, crc32Of(marker.data(), marker.size()));
    return marker + end;
}

int hexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The old bytes the marker at raw[at...] holds, when they are all there.
bool undoBytes(const std::string &raw, size_t at, size_t count, std::string &bytes)
{
    size_t lineEnd = raw.find('\n', at + 1);
    if (lineEnd == std::string::npos)
        return false;
    size_t p = lineEnd + 1;
    bytes.clear();
    while (bytes.size() < count) {
        if (p >= raw.size() || raw[p] != ';')
            return false;
        ++p;
        while (p + 1 < raw.size() && raw[p] != '\n') {
            int high = hexValue(raw[p]), low = hexValue(raw[p + 1]);
            if (high < 0 || low < 0)
                return false;
            bytes += static_cast<char>(high * 16 + low);
            p += 2;
        }
        if (p >= raw.size() || raw[p] != '\n')
            return false;
        ++p;
    }
    char end[40];
    int endLength =
        snprintf(end, sizeof end, "%s%08x\n", kMarkerEnd, crc32Of(raw.data() + at, p - at));
    return bytes.size() == count && raw.size() == p + static_cast<size_t>(endLength) &&
           raw.compare(p, static_cast<size_t>(endLength), end) == 0;
}

enum class Marked { None, Old, New, Damaged };

// Where the last marker starts, or npos. A marker is never further than its
// own size from the end; memmem, as std::string::rfind compares at every
// position and costs more than the rest of a read.
size_t findMarker(const std::string &raw)
{
    const size_t length = sizeof kMarkerStart - 1;
    size_t from = raw.size() > kMaxMarkerBytes ? raw.size() - kMaxMarkerBytes : 0;
    size_t last = std::string::npos;
    while (from < raw.size()) {
        const void *hit = memmem(raw.data() + from, raw.size() - from, kMarkerStart, length);
        if (!hit)
            break;
        last = static_cast<size_t>(static_cast<const char *>(hit) - raw.data());
        from = last + 1;
    }
    return last;
}

bool tailHasMarker(int fd, off_t size)
{
    off_t from =
        size > static_cast<off_t>(kMaxMarkerBytes) ? size - static_cast<off_t>(kMaxMarkerBytes) : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    size_t got = 0;
    while (got < tail.size()) {
        ssize_t n = pread(fd, &tail[got], tail.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    tail.resize(got);
    return findMarker(tail) != std::string::npos;
}

// Whether raw ends in the marker of an unfinished in-place write; content is
// then what it stands for: the old or the new text, byte for byte.
Marked readMarker(const std::string &raw, std::string &content)
{
    size_t at = findMarker(raw);
    if (at == std::string::npos)
        return Marked::None;
    size_t n = 0, m = 0, same = 0, undo = 0;
    unsigned crcOld = 0, crcNew = 0;
    int used = 0;
    std::string head = raw.substr(at + sizeof kMarkerStart - 1, 160);
    if (sscanf(head.c_str(), "old %zu %8x, new %zu %8x, undo %zu %zu\n%n", &n, &crcOld, &m, &crcNew,
               &same, &undo, &used) != 6 ||
        used == 0 || at != (n > m ? n : m) || same > n || same > m)
        return Marked::None; // not a marker: a comment that looks like one
    if (crc32Of(raw.data(), m) == crcNew) {
        content.assign(raw, 0, m);
        return Marked::New;
    }
    if (crc32Of(raw.data(), n) == crcOld) {
        content.assign(raw, 0, n);
        return Marked::Old;
    }
    std::string bytes;
    if (undo == n - same && undo > 0 && undoBytes(raw, at, undo, bytes)) {
        content.assign(raw, 0, same);
        content += bytes;
        if (crc32Of(content.data(), content.size()) == crcOld)
            return Marked::Old;
    }
    content.clear();
    return Marked::Damaged;
}

// The content a file's raw bytes stand for: the bytes themselves, or what
// the marker of an unfinished in-place write stands for (`marked` says
// which). Refused, with a diagnostic line, when that cannot be told.
FileRead contentOf(std::string &raw, const std::string &path, std::string &content, Marked &marked)
{
    marked = readMarker(raw, content);
    if (marked == Marked::None) {
        if (raw.size() > kMaxProfileBytes) {
            diagnose(path, "larger than 16 MiB, ignored");
            SetLastError(ERROR_FILE_TOO_LARGE);
            return FileRead::Refused;
        }
        content.swap(raw);
        return FileRead::Ok;
    }
    if (marked == Marked::Damaged) {
        diagnose(path, "a write cut short left it mixed and without its undo bytes; not read");
        SetLastError(ERROR_FILE_CORRUPT);
        return FileRead::Refused;
    }
    if (content.size() > kMaxProfileBytes) {
        diagnose(path, "larger than 16 MiB, ignored");
        SetLastError(ERROR_FILE_TOO_LARGE);
        return FileRead::Refused;
    }
    return FileRead::Ok;
}

constexpr size_t kMaxRawBytes = kMaxProfileBytes + kMaxMarkerBytes;

// Waits a bounded time for the lock, so that a stuck writer elsewhere makes
// this call fail instead of hanging the caller. `held` registers the
// descriptor first: a child forked meanwhile closes its copy rather than
// keep the lock from everybody for as long as it lives.
bool lockWithin(int fd, int operation, w32u::ForkSafeLock &held, int waitMs = kLockWaitMs)
{
    held.hold(fd);
    for (int waited = 0; waited <= waitMs; ++waited) {
        if (flock(fd, operation | LOCK_NB) == 0)
            return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited == waitMs)
            break;
        timespec tick{0, 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    held.release();
    return false;
}

bool writeAt(int fd, const char *data, size_t length, off_t offset)
{
    size_t done = 0;
    while (done < length) {
        ssize_t put = pwrite(fd, data + done, length - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool writeAllAt(int fd, const std::string &content)
{
    return writeAt(fd, content.data(), content.size(), 0);
}

bool truncateTo(int fd, size_t size)
{
    int result;
    while ((result = ftruncate(fd, static_cast<off_t>(size))) != 0 && errno == EINTR) {
    }
    return result == 0;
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

// A replacement is written to ".<name>.w32new-<pid>-XXXXXX" beside the
// file: the pid tells whether its writer still lives.
std::string temporaryPrefix(const std::string &target)
{
    return "." + target.substr(target.rfind('/') + 1) + ".w32new-";
}

// The pid in the name of a writer's temporary, or 0 when the name is not
// one (or not of this file).
pid_t writerOfTemporary(const char *name, const std::string &prefix)
{
    if (strncmp(name, prefix.c_str(), prefix.size()) != 0)
        return 0;
    const char *at = name + prefix.size();
    char *end = nullptr;
    errno = 0;
    long pid = strtol(at, &end, 10);
    if (errno != 0 || end == at || *at < '1' || *at > '9' || pid <= 0 || pid > INT32_MAX ||
        strlen(end) != 7 || *end != '-')
        return 0;
    return static_cast<pid_t>(pid);
}

bool processGone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// The names of the temporaries of writers of target that died before their
// rename (killed programs). A writer that lives (or a pid taken again by
// another process) keeps its file.
std::vector<std::string> deadTemporaries(const std::string &target)
{
    std::vector<std::string> dead;
    std::string prefix = temporaryPrefix(target);
    DIR *listing = opendir(directoryOf(target).c_str());
    if (!listing)
        return dead;
    while (struct dirent *entry = readdir(listing)) {
        pid_t writer = writerOfTemporary(entry->d_name, prefix);
        if (writer > 0 && writer != getpid() && processGone(writer))
            dead.push_back(entry->d_name);
    }
    closedir(listing);
    return dead;
}

// Removes them, with target's lock held: every writer of this layer holds
// it from before its temporary exists until after it is gone, so a dead
// writer's temporary is nobody's. The pid is looked at once more.
void removeTemporaries(const std::string &target, const std::vector<std::string> &names)
{
    std::string prefix = temporaryPrefix(target);
    for (const std::string &name : names) {
        std::string path = directoryOf(target) + "/" + name;
        struct stat st;
        if (processGone(writerOfTemporary(name.c_str(), prefix)) && lstat(path.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            unlink(path.c_str());
    }
}

void removeDeadTemporaries(const std::string &target)
{
    std::vector<std::string> dead = deadTemporaries(target);
    if (!dead.empty())
        removeTemporaries(target, dead);
}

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
    std::string dir = directoryOf(target);
    std::string temp = dir + "/" + temporaryPrefix(target) + std::to_string(getpid()) + "-XXXXXX";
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

// Puts the file back to content after an unfinished in-place write (its
// marker is still there): the old bytes where they were overwritten, then
// the file cut to size, which takes the marker away.
bool restoreInPlace(int fd, const std::string &raw, const std::string &content)
{
    size_t same = 0;
    while (same < content.size() && same < raw.size() && raw[same] == content[same])
        ++same;
    return writeAt(fd, content.data() + same, content.size() - same, static_cast<off_t>(same)) &&
           fsync(fd) == 0 && truncateTo(fd, content.size()) && fsync(fd) == 0;
}

bool spaceError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Rewrites the open file itself, keeping its inode and so its owner: used
// only where a replacement would change the owner or cannot be made. The
// marker (see above) goes first, after the end of the longer of the two
// contents; it also reserves the space the new content needs, so that a
// full disk stops the write before a byte of the old content is
// overwritten. Then the changed bytes, then the cut to the new size. Killed
// at any point, the file reads as the old content or the new one; should a
// write fail, the old content is put back.
bool rewriteInPlace(int fd, const std::string &old, const std::string &content)
{
    size_t same = 0;
    while (same < old.size() && same < content.size() && old[same] == content[same])
        ++same;
    if (same == old.size() && same == content.size())
        return true;
    const size_t longer = old.size() > content.size() ? old.size() : content.size();
    int error = 0;
    bool marked = false;
    for (bool withUndo : {true, false}) {
        if (withUndo && old.size() - same > kMaxUndoBytes)
            continue;
        std::string gapAndMarker(longer - old.size(), ' ');
        gapAndMarker += makeMarker(old, content, same, withUndo);
        if (writeAt(fd, gapAndMarker.data(), gapAndMarker.size(), static_cast<off_t>(old.size())) &&
            fsync(fd) == 0) {
            marked = true;
            break;
        }
        error = errno;
        truncateTo(fd, old.size());
        if (!spaceError(error))
            break;
    }
    if (!marked) {
        SetLastError(errorFromErrno(error));
        return false;
    }
    // Past the new end, blanks: the bytes up to the marker read as nothing.
    std::string changed(content, same);
    changed.append(longer - content.size(), ' ');
    if (writeAt(fd, changed.data(), changed.size(), static_cast<off_t>(same)) && fsync(fd) == 0 &&
        truncateTo(fd, content.size()) && fsync(fd) == 0)
        return true;
    error = errno;
    // Back to the old content; should even that fail, the marker stays and
    // readers go on reading the old content through it.
    if (writeAt(fd, old.data() + same, old.size() - same, static_cast<off_t>(same)) && fsync(fd) == 0)
        truncateTo(fd, old.size());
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
        SetLastError(ERROR_ACCESS_DENIED);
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
        SetLastError(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : errorFromErrno(error));
    }
    return fd;
}

// Readers remove dead writers' temporaries as well, so that a file only
// read after a killed write does not keep one for good. The directory is
// listed only when it changed since this thread last found none there.
// Removal needs the file's lock, taken only when free: a writer at work
// removes them itself.
void removeDeadTemporariesAfterRead(const std::string &linuxPath, int fd)
{
    struct Seen {
        dev_t dev = 0;
        ino_t ino = 0;
        timespec mtime{0, 0};
        std::string target;
    };
    thread_local Seen seen;
    std::string target, why;
    if (!resolveTarget(linuxPath, target, why))
        return;
    struct stat dirState;
    if (stat(directoryOf(target).c_str(), &dirState) != 0)
        return;
    if (seen.dev == dirState.st_dev && seen.ino == dirState.st_ino &&
        seen.mtime.tv_sec == dirState.st_mtim.tv_sec &&
        seen.mtime.tv_nsec == dirState.st_mtim.tv_nsec && seen.target == target)
        return;
    std::vector<std::string> dead = deadTemporaries(target);
    if (!dead.empty()) {
        w32u::ForkSafeLock held;
        struct stat mine, current;
        if (!lockWithin(fd, LOCK_EX, held, 0))
            return;
        if (fstat(fd, &mine) == 0 && stat(target.c_str(), &current) == 0 &&
            mine.st_ino == current.st_ino && mine.st_dev == current.st_dev)
            removeTemporaries(target, dead);
        held.release();
        return;
    }
    // The file system stamps changes with the coarse clock: a listing made
    // within the tick of the directory's last change may miss a later change
    // in that same tick, so it is not remembered.
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec < dirState.st_mtim.tv_sec ||
        (now.tv_sec == dirState.st_mtim.tv_sec && now.tv_nsec <= dirState.st_mtim.tv_nsec))
        return;
    seen.dev = dirState.st_dev;
    seen.ino = dirState.st_ino;
    seen.mtime = dirState.st_mtim;
    seen.target = target;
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
    std::string raw;
    FileRead read = readRaw(fd.get(), linuxPath, raw, kMaxRawBytes);
    if (read != FileRead::Ok)
        return read;
    Marked marked;
    if (findMarker(raw) != std::string::npos) {
        // An in-place write under way, or one cut short: its writer holds
        // the lock while it lives. Read again once it is done (or gone).
        w32u::ForkSafeLock held;
        if (lockWithin(fd.get(), LOCK_SH, held)) {
            read = readRaw(fd.get(), linuxPath, raw, kMaxRawBytes);
            held.release();
            if (read != FileRead::Ok)
                return read;
        }
    }
    read = contentOf(raw, linuxPath, content, marked);
    if (read == FileRead::Ok)
        removeDeadTemporariesAfterRead(linuxPath, fd.get());
    return read;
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
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The lock lives on the file itself; after a writer renames a new file
    // into place, anyone locked on the old one sees a different inode and
    // starts again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        Fd fd(openForWriting(target));
        if (fd.get() < 0)
            return false;
        w32u::ForkSafeLock held;
        if (!lockWithin(fd.get(), LOCK_EX, held)) {
            diagnose(target, "locked by another writer for too long");
            SetLastError(ERROR_LOCK_VIOLATION);
            return false;
        }
        struct stat locked, current;
        if (fstat(fd.get(), &locked) != 0)
            return false;
        if (stat(target.c_str(), &current) != 0 || current.st_ino != locked.st_ino ||
            current.st_dev != locked.st_dev)
            continue;
        removeDeadTemporaries(target);
        std::string raw, old, content;
        Marked marked;
        if (readRaw(fd.get(), target, raw, kMaxRawBytes) != FileRead::Ok ||
            contentOf(raw, target, old, marked) != FileRead::Ok)
            return false;
        // A write cut short is finished first: the file back to what it
        // stands for, byte for byte.
        if (marked != Marked::None && !restoreInPlace(fd.get(), raw, old)) {
            SetLastError(errorFromErrno(errno));
            return false;
        }
        if (!edit(old, content))
            return true;
        if (content.size() > kMaxProfileBytes) {
            SetLastError(ERROR_FILE_TOO_LARGE);
            return false;
        }
        Replaced replaced = replaceAtomically(target, locked, content);
        if (replaced == Replaced::NotPossible)
            return rewriteInPlace(fd.get(), old, content);
        return replaced == Replaced::Done;
    }
    SetLastError(ERROR_LOCK_VIOLATION);
    return false;
}

} // namespace w32kernel
