// The recursive folder deletion of the cache cleaning, which removes links
// as links and never walks through them.
#pragma once

#include <windows.h>

#include <string>

// Deletes the folder at path with everything in it, except entries whose
// name begins with "." (they and the folders holding them stay). Refuses
// empty paths and drive roots. A junction or symbolic link met on the way,
// the folder itself included, is removed as a link: what it points at is
// never touched, even when a folder is swapped for a link during the walk.
// Read-only files stay. True when the folder itself is gone (or, for one
// held open by others, will be once they close it).
bool DeleteDirectoryTree(const std::wstring& path);

// True when the folder at path, or its name, is a junction or symbolic link.
bool IsLink(const std::wstring& path);
