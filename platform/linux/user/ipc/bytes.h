// A byte buffer for frames on their way in or out. Large buffers are mapped
// directly instead of taken from malloc, so that memory a connection held is
// given back to the system when it goes: glibc's adaptive mmap threshold
// would otherwise serve later large blocks from the heap and keep them
// resident after they are freed.
#pragma once

#include <stddef.h>

namespace w32u {

class Bytes {
public:
    Bytes() = default;
    ~Bytes();
    Bytes(Bytes &&other) noexcept;
    Bytes &operator=(Bytes &&other) noexcept;
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;

    // The bytes held, [data(), data() + size()).
    unsigned char *data() { return p_ + start_; }
    const unsigned char *data() const { return p_ + start_; }
    size_t size() const { return end_ - start_; }
    bool empty() const { return end_ == start_; }
    // Memory taken, whatever is in use.
    size_t capacity() const { return cap_; }

    void append(const void *bytes, size_t n);
    // Drops n bytes from the front; an emptied large buffer is given back.
    void consume(size_t n);
    // Gives all memory back.
    void clear();

private:
    void grow(size_t need);

    unsigned char *p_ = nullptr;
    size_t start_ = 0, end_ = 0, cap_ = 0;
    bool mapped_ = false;
};

} // namespace w32u
