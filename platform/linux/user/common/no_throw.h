// The layer's entry points are C functions: no C++ exception may leave
// them. What the standard library throws inside them is an allocation that
// failed (std::bad_alloc, std::length_error) or, rarely, a lock it could not
// take; each becomes the failure the call documents, with
// ERROR_NOT_ENOUGH_MEMORY as its last error. Used by the kernel32 and the
// user32 side alike, so that every entry point fails the same way.
#pragma once

#include <windows.h>

namespace w32u {

// Runs body; should it throw, sets ERROR_NOT_ENOUGH_MEMORY and returns what
// onFailure() gives (for a failure that must still fill the caller's
// buffer). onFailure must not throw.
template <typename Body, typename OnFailure>
auto withoutExceptionsOr(Body body, OnFailure onFailure) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return onFailure();
    }
}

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

// The same for a call that returns nothing.
template <typename Body> void withoutExceptions(Body body) noexcept
{
    try {
        body();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
}

} // namespace w32u
