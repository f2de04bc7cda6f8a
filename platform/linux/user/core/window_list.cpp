// The list that FindWindowA and broadcasts go through: this process's
// windows, then the other processes' of the station.
#include "internal.h"
#include "transport.h"

#include <algorithm>

namespace w32u {

namespace {

// This process's windows of `kind` that are not being destroyed, highest in
// the stacking order first.
std::vector<WindowEntry> ownWindows(WindowKind kind)
{
    std::vector<std::shared_ptr<Window>> mine;
    {
        std::lock_guard<std::mutex> lock(layer().mu);
        for (auto &e : layer().windows)
            if (e.second->kind == kind && !e.second->destroying)
                mine.push_back(e.second);
    }
    std::sort(mine.begin(), mine.end(),
              [](const std::shared_ptr<Window> &a, const std::shared_ptr<Window> &b) {
                  return a->zOrder > b->zOrder;
              });
    std::vector<WindowEntry> out;
    out.reserve(mine.size());
    for (auto &w : mine)
        out.push_back(WindowEntry{w->handle, 0, kind, w->cls->name, w->name});
    return out;
}

} // namespace

std::vector<WindowEntry> windowsOfKind(WindowKind kind)
{
    std::vector<WindowEntry> out = ownWindows(kind);
    std::vector<WindowEntry> others = listStation(kind);
    out.insert(out.end(), std::make_move_iterator(others.begin()),
               std::make_move_iterator(others.end()));
    return out;
}

} // namespace w32u
