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

ProcedureScope::ProcedureScope() : savedBroadcasts_(t_broadcasts)
{
    t_broadcasts = 0;
}

ProcedureScope::~ProcedureScope()
{
    t_broadcasts = savedBroadcasts_;
}

} // namespace w32u
