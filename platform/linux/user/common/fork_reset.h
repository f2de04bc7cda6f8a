// What a child made by fork() does before it uses the layer: each part of
// the layer registers how it forgets its parent's state. The child shares
// its parent's sockets, epoll instances, eventfds and lock files (the same
// open files), so a reset only ever closes its own copies and abandons the
// objects that named them; it never shuts a socket down, takes a descriptor
// out of an epoll set or unlocks a lock, which would change them for the
// parent as well.
//
// The kernel32 side (debugger output, modules, profile files) uses the same
// registry as the user32 side, so that one pthread_atfork handler orders
// them all.
#pragma once

#include <new>

namespace w32u {

using ForkChildReset = void (*)();

// Registers `reset` to run in every child of a later fork(), in the order of
// registration, on the child's only thread. Meant for namespace-scope
// initializers; at most 32 resets and hooks in all. False when it could not
// be registered (the table is full, or pthread_atfork failed): the caller
// then keeps nothing that a child would have to forget.
bool onForkChild(ForkChildReset reset);

// For state that a reset cannot simply abandon: `prepare` runs in the
// forking thread before fork() (in the reverse order of registration),
// `parent` in the parent and `child` in the child after it (in the order of
// registration). A prepare hook takes its lock with a bound of its own, so
// that a thread stuck while holding it delays fork() but never hangs it.
// False as for onForkChild.
bool onFork(ForkChildReset prepare, ForkChildReset parent, ForkChildReset child);

// Puts a mutex that another thread of the parent may have held at the
// moment of the fork back into its unlocked state (no thread of the parent
// exists in the child to unlock it).
template <typename Mutex> void reviveMutex(Mutex &mu)
{
    new (&mu) Mutex();
}

// A descriptor that holds, or is about to take, a flock() lock that other
// processes wait for. A child made by fork() gets a copy of the descriptor,
// and a copy keeps the lock held for as long as it stays open, however soon
// the parent unlocks: the child closes its copies of every registered
// descriptor before fork() returns. Register before taking the lock;
// unlock (LOCK_UN) before release(), and close only after it, so that the
// child never closes a number the parent already reused.
class ForkSafeLock {
public:
    ForkSafeLock() = default;
    explicit ForkSafeLock(int fd) { hold(fd); }
    ~ForkSafeLock() { release(); }
    ForkSafeLock(const ForkSafeLock &) = delete;
    ForkSafeLock &operator=(const ForkSafeLock &) = delete;

    // Registers fd; waits up to about a second for a free slot when 256
    // descriptors are registered already (then it stays unregistered).
    void hold(int fd);
    // Unlocks the descriptor and forgets it; the caller still closes it.
    void release();

private:
    int slot_ = -1;
    int fd_ = -1;
};

} // namespace w32u
