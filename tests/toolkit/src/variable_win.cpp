// Windows keeps two copies: the C runtime's (getenv) and the system's (what
// CreateProcess hands on). Both change.
#include "za_test/scoped_env.h"

#include <windows.h>

#include <cstdlib>

namespace za_test {

void setVariable(const char *name, const char *value)
{
    // An empty value removes the variable from the runtime's copy.
    _putenv_s(name, value ? value : "");
    SetEnvironmentVariableA(name, value);
}

} // namespace za_test
