// Settings the layer takes from the environment.
#pragma once

namespace w32u {

// A non-negative integer from the environment, or fallback when unset or
// malformed (malformed values get one diagnostic line).
long envMs(const char *name, long fallback, long max);

} // namespace w32u
