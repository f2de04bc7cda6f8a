// Gives a fuzz process a private, empty station (its windows are then the
// only ones it can reach) and quiet debugger output.
#pragma once

namespace zafuzz {
void usePrivateStation();
} // namespace zafuzz
