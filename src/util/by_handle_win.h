// Renaming and deleting a file or folder through a handle the program holds,
// never by name (a name can be swapped between a check and its use), and
// the random names a staging or a folder moved aside takes.
#pragma once

#include <windows.h>

#include <string>

// Marks the open file for deletion: it goes when its last handle closes.
bool DeleteThroughHandle(HANDLE file);

// Renames the open file (or folder) to target; over a file already there
// only with replace.
bool RenameThroughHandle(HANDLE file, const std::wstring& target, bool replace = true);

// How many fresh names a staging tries before it gives up: each one taken
// already means a name was met that 64 random bits should never meet twice.
constexpr int kStagingNameTries = 16;

// 16 hex digits from the system's cryptographic random source; empty when it
// gives none.
std::wstring RandomNameW();
