// What a child made by fork() does before it uses the layer: each part of
// the layer registers how it forgets its parent's state. The child shares
// its parent's sockets, epoll instances, eventfds and lock files (the same
// open files), so a reset only ever closes its own copies and abandons the
// objects that named them; it never shuts a socket down, takes a descriptor
// out of an epoll set or unlocks a lock, which would change them for the
// parent as well.
#pragma once

#include <new>

namespace w32u {

using ForkChildReset = void (*)();

// Registers `reset` to run in every child of a later fork(), in the order of
// registration, on the child's only thread. Meant for namespace-scope
// initializers; at most 16 resets.
void onForkChild(ForkChildReset reset);

// Puts a mutex that another thread of the parent may have held at the
// moment of the fork back into its unlocked state (no thread of the parent
// exists in the child to unlock it).
template <typename Mutex> void reviveMutex(Mutex &mu)
{
    new (&mu) Mutex();
}

} // namespace w32u
