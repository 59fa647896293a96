// Reading and writing whole files by path, making a file's folders, and
// renames by path that wait out another program's hold. Paths are UTF-16
// as the system gave them (see encoding_win.h).
#pragma once

#include <cstddef>
#include <string>

#include "util/busy_retry.h"
#include "util/text.h"

// True when an entry (a file or a directory) of exactly this name exists. No
// pattern matching: a path holding a wildcard ("*", "?", or the "<", ">" and
// '"' that a directory search also takes for wildcards) names no entry and
// gives false, as do an empty path and one ending in a separator.
bool FileExists(const std::wstring& path);

// The whole file, or false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, Bytes& content);
// The whole file when it holds at most maxBytes; false otherwise, with
// *tooLarge set when it is there but bigger (then nothing is read).
bool ReadFileUpTo(const std::wstring& path, size_t maxBytes, Bytes& content, bool* tooLarge = nullptr);

// A rename refused because another program holds the file (a sharing or
// lock violation, or the access denied that Windows gives for a file open
// without delete sharing or waiting to be deleted) is tried again, with the
// waits of RetryWhileBusy, up to busyCapMs; any other failure at once.
// flags: those of MoveFileExW.
bool MoveFileWhileBusy(const std::wstring& from, const std::wstring& to, unsigned long flags, unsigned busyCapMs = kBusyWaitCapMs);
// Whether a GetLastError value says that another program holds the file.
bool FileBusyError(unsigned long error);
// What a rename over target that failed with error is worth: Busy when
// another program's hold refused it (another try may pass), Failed
// otherwise (a directory under the target's name also gives access denied,
// and no wait moves it).
BusyTry AfterRefusal(unsigned long error, const std::wstring& target);

// True when the path's directory part exists afterwards (all missing levels
// are created at once). A relative or empty directory part is refused.
bool EnsureDirectoryOf(const std::wstring& path);

// Creates the path's directories, then creates or truncates the file at the
// path as given and writes all of content. False when either step fails.
bool WriteFileWithDirs(const std::wstring& path, const Bytes& content);

// Everything up to and including the last separator ("/" or "\"), each "/"
// made "\" and each pair "\\" one "\" (as DirectoryPart does for a Text);
// empty when there is none.
std::wstring DirectoryPartW(const std::wstring& path);
