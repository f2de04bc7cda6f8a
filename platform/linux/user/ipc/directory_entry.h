// One window's entry in the station's directory (w/<xxxx>, named by the
// low 16 bits of its handle): its layout, and reading and writing it so
// that a reader sees a whole entry or none.
#pragma once

#include "registry.h"

#include <stddef.h>
#include <stdint.h>
#include <string>

namespace w32u {

// The longest class or window name an entry keeps; longer ones are cut.
constexpr size_t kMaxEntryName = 8192;

// The entry's file for handle slot `low` (the low 16 bits are used).
std::string entryPath(const std::string &station, uint32_t low);

// Reads the entry at slot `low`; false when there is none, it is not a
// regular file, or it does not parse or names another slot.
bool readEntry(const std::string &station, uint32_t low, WindowEntry &e);

// Writes e under its handle's slot through a temporary file and a rename,
// so that readers never see half of it. False when the file cannot be made.
bool writeEntry(const std::string &station, const WindowEntry &e);

// Whether an entry is one of this process's: the pid alone would also take
// in the entries of a dead process whose pid this one has since been given.
bool ownEntry(const WindowEntry &e);

} // namespace w32u
