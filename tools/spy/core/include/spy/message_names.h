// Window messages by name: the system's WM_* numbers and the infodriver
// protocol's, both ways.
#pragma once

#include <stdint.h>
#include <string>

namespace spy {

// "WM_COPYDATA", "IFD_WRITE_SLOT"; "WM_USER+0x12", "WM_APP+0x3", "0xc123"
// for numbers without a name of their own.
std::string messageName(uint32_t msg);

// A name of the table (any case), or a number (decimal, 0x hex). False for
// anything else.
bool messageNumber(const std::string &text, uint32_t &out);

} // namespace spy
