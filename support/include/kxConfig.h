// Finds the installation's configuration directory and reads integer
// settings from INI files in it. Nothing is cached: every call reads the
// environment and the files anew.
//
// The directory, in order of precedence:
//   1. KX_ROOT and KX_SYSTEM, both present and non-empty ("the pair"):
//      KX_ROOT + "\" + KX_SYSTEM + "\config", joined as they are;
//   2. ConfigPath in [Config] of "c:\vorn_config.ini", when non-empty;
//   3. WINDIR.
#pragma once

#include <cstdint>
#include <string>

// The configuration directory; empty when no source names one (WINDIR absent
// too).
std::string getConfigPath();

// True exactly when "c:\vorn_config.ini" decides the directory: the pair is
// not set and its ConfigPath is non-empty.
bool legacyConfigPathSet();

// Reads key in section of <config dir>\<file> as an integer, defaultValue
// when missing. With writeBack, a result equal to the default is written back
// as "%d" (creating the key). Without a configuration directory nothing is
// read or written and the default is returned.
int32_t getIniInt(const char *file, const char *section, const char *key, int32_t defaultValue,
                  bool writeBack);

// The number of this workstation, 0 when no source gives one. With the pair
// set, KX_WORKSTATION (whatever its value) or
// <config dir>\config\system\vorn_system.ini [Network] Workstation come
// first; then tarv.ini [Network] Workstation, then holmfast.ini [System]
// Workstation.
int32_t getWorkstation();
