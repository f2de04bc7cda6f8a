// Helpers shared by the window functions.
#pragma once

#include "internal.h"

namespace w32u {

bool isAtomArgument(LPCSTR name);
std::shared_ptr<WindowClass> findClassLocked(LPCSTR name);

} // namespace w32u
