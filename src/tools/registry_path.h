// How one stored text addresses a registry value (key path and value name
// together), kept free of Win32 so it can be tested natively.
#pragma once

#include "util/text.h"

// A registry value addressed by one text: key path and value name together.
struct RegistryValuePath {
    Text keyPath;    // relative to the root key, without a leading backslash
    Text valueName;  // may be empty (the key's default value)
};

// Splits at the last backslash that is not the trail byte of a double-byte
// character. Leading backslashes of the key path are dropped: the registry
// takes sub-key names relative to the root and refuses a rooted one.
RegistryValuePath SplitRegistryPath(const Text& stored);
