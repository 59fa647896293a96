// Registry numbers addressed by one stored text (tools/registry_path.h).
#pragma once

#include <windows.h>

#include "util/text.h"

// A registry value addressed by one text ("key path\value name", see
// SplitRegistryPath). Reading gives 0 when the key or value is missing or
// the value is not a 4-byte REG_DWORD.
DWORD ReadRegistryNumber(HKEY root, const Text& stored);
// Opens the key for writing, creating it with its missing levels when that
// fails, and stores value as REG_DWORD. True when the value was stored.
bool WriteRegistryNumber(HKEY root, const Text& stored, DWORD value);
