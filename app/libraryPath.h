// The control system ships its own Qt plug-ins; when the environment names
// its installation, Qt looks there first.
#pragma once

#include <QString>

namespace za {

// "<root>\<system>\windows\lib" for the values of KX_ROOT and KX_SYSTEM, or a
// null string when either is absent. An empty value counts as present; values
// are used exactly as they stand. Both go in by one QString::arg call, so a
// "%1" or "%2" inside KX_ROOT stays as it is (two chained arg() calls would
// replace it by the system's name).
QString controlSystemLibraryDir(const char *root, const char *system);

// Reads KX_ROOT and KX_SYSTEM and, when both are set, puts the directory
// first in Qt's library paths. Call before the application object exists.
void applyControlSystemLibraryPath();

} // namespace za
