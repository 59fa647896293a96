// Reading a program file's version resource as data (its layout and reading
// are in tools/version_resource.h).
#pragma once

#include <windows.h>

#include <string>

#include "util/text.h"

// The version resource (VS_VERSIONINFO block, see tools/version_resource.h)
// of the program file at path, read as data: no code of the file runs and
// nothing it imports is loaded. False when the file has none or is no
// program file.
bool ReadVersionResource(const std::wstring& path, Bytes& resource);
