// WM_COPYDATA data too large to travel inside the frame goes in a sealed
// memory file whose descriptor is handed over with the frame. The sender
// pays for the file (its pages are the sender's); the receiver only maps it,
// so a large copy never counts against the receiver's buffer caps.
#pragma once

#include <stddef.h>

#include <string>

namespace w32u {

// A descriptor closed when it goes out of scope.
class ScopedFd {
public:
    ScopedFd() = default;
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() { reset(); }
    ScopedFd(ScopedFd &&other) noexcept : fd_(other.release()) {}
    ScopedFd &operator=(ScopedFd &&other) noexcept;
    ScopedFd(const ScopedFd &) = delete;
    ScopedFd &operator=(const ScopedFd &) = delete;

    int get() const { return fd_; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A memory file holding a copy of `size` bytes, sealed so that nobody can
// resize or write it any more. Written straight from `data`: no copy but the
// file. Invalid (with errno set and `why` filled) when the system refuses.
ScopedFd makeSealedCopy(const void *data, size_t size, std::string &why);

// The receiver's view of such a file: checked, then mapped for the life of
// the object. Pages the procedure writes to become its own (copy on write);
// the file and the sender never see them.
class CopyDataView {
public:
    CopyDataView() = default;
    ~CopyDataView();
    CopyDataView(const CopyDataView &) = delete;
    CopyDataView &operator=(const CopyDataView &) = delete;

    // Checks that fd is a sealed memory file of exactly `size` (> 0) bytes,
    // every page of it present, and maps it. False with the reason when it
    // is anything else: a peer's word is never taken for it.
    bool open(int fd, size_t size, std::string &why);
    void *data() const { return data_; }

private:
    void *data_ = nullptr;
    size_t size_ = 0;
};

} // namespace w32u
