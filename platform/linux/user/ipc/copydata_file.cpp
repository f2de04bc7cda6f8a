#include "copydata_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace w32u {

namespace {

// Without these nobody can change the file once it is checked: it cannot
// shrink under the receiver's mapping (which would fault), grow, or be
// written (the procedure's data would change under it).
constexpr int kNeededSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
constexpr size_t kPage = 4096;

std::string errnoText(const char *what)
{
    return std::string(what) + ": " + strerror(errno);
}

// Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends a process that does
// not expect it: such a copy is refused before it is written.
bool underFileSizeLimit(size_t size)
{
    rlimit r{};
    return getrlimit(RLIMIT_FSIZE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || size <= r.rlim_cur;
}

const char *kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

} // namespace

ScopedFd &ScopedFd::operator=(ScopedFd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int ScopedFd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void ScopedFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

ScopedFd makeSealedCopy(const void *data, size_t size, std::string &why)
{
    if (!underFileSizeLimit(size)) {
        errno = EFBIG;
        why = "the file size limit (ulimit -f) is below " + std::to_string(size) + " bytes";
        return ScopedFd();
    }
    ScopedFd fd(memfd_create("w32layer-copydata", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd.get() < 0) {
        why = errnoText("cannot create a memory file");
        return ScopedFd();
    }
    const char *p = static_cast<const char *>(data);
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd.get(), p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            why = errnoText("cannot fill a memory file");
            return ScopedFd();
        }
        done += static_cast<size_t>(n);
    }
    if (fcntl(fd.get(), F_ADD_SEALS, kNeededSeals | F_SEAL_SEAL) != 0) {
        why = errnoText("cannot seal a memory file");
        return ScopedFd();
    }
    return fd;
}

CopyDataView::~CopyDataView()
{
    if (data_)
        munmap(data_, size_);
}

bool CopyDataView::open(int fd, size_t size, std::string &why)
{
    if (fd < 0) {
        why = "no memory file came with it";
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        why = errnoText("cannot look at its descriptor");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = std::string("its descriptor is ") + kindOf(st.st_mode) + ", not a memory file";
        return false;
    }
    // A file on disk or in hugetlbfs could fault (SIGBUS) on a page the
    // system cannot provide; a memory file's pages are checked below.
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
        why = "its descriptor is a file on disk, not a memory file";
        return false;
    }
    // Seals first, size after: once sealed, the size can no longer change
    // between the look and the mapping.
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kNeededSeals) != kNeededSeals) {
        why = "its memory file is not sealed against resizing and writing";
        return false;
    }
    if (fstat(fd, &st) != 0) {
        why = errnoText("cannot look at its descriptor");
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) != size) {
        why = "its memory file holds " + std::to_string(st.st_size) + " bytes, not " +
              std::to_string(size);
        return false;
    }
    // Every page present: reading a hole would allocate it, charged to the
    // receiver, and a written file has none.
    if (static_cast<unsigned long long>(st.st_blocks) * 512 < (size + kPage - 1) / kPage * kPage) {
        why = "its memory file has holes";
        return false;
    }
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        why = errnoText("cannot map its memory file");
        return false;
    }
    data_ = p;
    size_ = size;
    return true;
}

} // namespace w32u
