// Readable names of the protocol's messages, for the log.
#pragma once

#include <string>

namespace standin {

// "IFD_WRITE_SLOT", "WM_COPYDATA", or "message 0x1234" for others.
std::string messageName(unsigned int msg);

} // namespace standin
