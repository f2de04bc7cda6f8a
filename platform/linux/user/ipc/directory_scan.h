// Every window the station's directory lists, read in one pass.
#pragma once

#include "registry.h"

#include <vector>

namespace w32u {

// The live windows of every kind in the station's directory, in no
// particular order; with `withOwn`, this process's entries too (as
// published: a window on its way out may still be there). Entries of dead
// processes and their leftover files are swept on the way (see
// lookupRemote for the bounds). None without a station.
std::vector<WindowEntry> scanDirectory(bool withOwn);

} // namespace w32u
