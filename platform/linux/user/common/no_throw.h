// The kernel calls are C functions: no C++ exception may leave them. What
// the standard library throws inside them is an allocation that failed
// (std::bad_alloc, std::length_error) or, rarely, a lock it could not take;
// each becomes the failure the call documents, with ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include <windows.h>

namespace w32kernel {

template <typename Result, typename Body>
Result withoutExceptions(Result failure, Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failure;
    }
}

} // namespace w32kernel
