/*
 * Holds bytes in one block, with the live bytes between start_ and end_ so that consume only moves
 * an index; append slides them back to the front before growing, and growth doubles from 256
 * bytes, moving to an anonymous mapping from 128 KiB on. A mapped block is unmapped once consume
 * empties it, while a malloc block is kept for reuse.
 */
#include "bytes.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <new>
#include <utility>

namespace w32u {

namespace {
// Blocks from this size on are mapped; smaller ones come from malloc.
constexpr size_t kMapFrom = 128 * 1024;
constexpr size_t kPage = 4096;

size_t roundToPage(size_t n)
{
    // Rounds up to a whole page: 5000 gives 8192, and 4096 stays 4096.
    return (n + kPage - 1) / kPage * kPage;
}
} // namespace

Bytes::~Bytes()
{
    clear();
}

Bytes::Bytes(Bytes &&other) noexcept
{
    *this = std::move(other);
}

Bytes &Bytes::operator=(Bytes &&other) noexcept
{
    if (this != &other) {
        clear();
        std::swap(p_, other.p_);
        std::swap(start_, other.start_);
        std::swap(end_, other.end_);
        std::swap(cap_, other.cap_);
        std::swap(mapped_, other.mapped_);
    }
    return *this;
}

void Bytes::clear()
{
    if (mapped_)
        munmap(p_, cap_);
    else
        free(p_);
    p_ = nullptr;
    start_ = end_ = cap_ = 0;
    mapped_ = false;
}

void Bytes::grow(size_t need)
{
    // Doubles until need fits: from empty, a need of 300 gives 256, then 512; a need of 200000
    // from 131072 gives 262144, which is mapped.
    size_t cap = cap_ ? cap_ : 256;
    while (cap < need)
        cap *= 2;
    if (cap < kMapFrom) {
        void *p = realloc(p_, cap);
        if (!p)
            throw std::bad_alloc();
        p_ = static_cast<unsigned char *>(p);
    } else {
        cap = roundToPage(cap);
        void *p;
        if (mapped_) {
            p = mremap(p_, cap_, cap, MREMAP_MAYMOVE);
        } else {
            p = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED && p_) {
                memcpy(p, p_, end_);
                free(p_);
            }
        }
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        p_ = static_cast<unsigned char *>(p);
        mapped_ = true;
    }
    cap_ = cap;
}

void Bytes::append(const void *bytes, size_t n)
{
    if (n == 0)
        return;
    // Sliding the live bytes to the front first can make room without growing.
    if (cap_ - end_ < n && start_ > 0) {
        memmove(p_, p_ + start_, size());
        end_ -= start_;
        start_ = 0;
    }
    if (cap_ - end_ < n)
        grow(end_ + n);
    memcpy(p_ + end_, bytes, n);
    end_ += n;
}

void Bytes::consume(size_t n)
{
    start_ += n < size() ? n : size();
    if (start_ == end_) {
        start_ = end_ = 0;
        if (mapped_)
            clear();
    }
}

} // namespace w32u
