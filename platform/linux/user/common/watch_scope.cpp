#include "watch_scope.h"

namespace w32u {

namespace {
thread_local int t_broadcasts = 0; // nested: a broadcast's receiver may broadcast too
}

bool inBroadcast()
{
    return t_broadcasts > 0;
}

BroadcastScope::BroadcastScope()
{
    ++t_broadcasts;
}

BroadcastScope::~BroadcastScope()
{
    --t_broadcasts;
}

} // namespace w32u
