// Helpers shared by the window functions.
#pragma once

#include "internal.h"

namespace w32u {

bool isAtomArgument(LPCSTR name);
// How a class is looked up: Exact wants the very instance (RegisterClassA,
// UnregisterClassA); ForWindow (CreateWindowExA) takes the newest class of
// the name when no instance is given.
enum class ClassMatch { Exact, ForWindow };
std::shared_ptr<WindowClass> findClassLocked(LPCSTR name, HINSTANCE instance, ClassMatch match);

} // namespace w32u
