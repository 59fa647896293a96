// The files of the update cache below the program's directory: pieces, and
// the record of the installed build's list. The program's directory may be
// one that other users can write; a link or junction that one of them puts
// anywhere on a cache path (not only as its last folder) would lead the
// elevated program to read, create or delete files elsewhere. So each file
// is reached only while every folder from the run directory down to its own
// is held as a real folder (HoldFolderChain), and an operation that finds one
// that is not does nothing and fails.
#pragma once

#include <string>

#include "util/text.h"

// Paths are wide (a path made of the run directory as the system gave it
// and a name from the server); an empty one is refused.
bool ReadCacheFile(const std::wstring& runDirectory, const std::wstring& path, size_t maxBytes, Bytes& content,
                   bool* tooLarge);
// Creates the missing folders (each inside its held parent); the file appears
// whole or not at all, unflushed (a cached piece is checked whenever it is read).
bool WriteCacheFile(const std::wstring& runDirectory, const std::wstring& path, const Bytes& content);
bool RemoveCacheFile(const std::wstring& runDirectory, const std::wstring& path);
// The names of the plain files in directory: no folders, no links. A name
// that code page 936 cannot write comes narrowed, and so names no piece.
TextList ListCacheFolder(const std::wstring& runDirectory, const std::wstring& directory);
