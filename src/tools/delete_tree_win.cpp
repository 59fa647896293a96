#include <windows.h>

#include <string>

#include "tools/system_win.h"
#include "tools/tools.h"
#include "util/file_win.h"
#include "util/handle_win.h"

namespace {

// Without trailing separators: with one, Windows would look through a link
// at its target instead of at the link itself.
std::wstring WithoutTrailingSeparators(std::wstring path) {
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

// Deletes what is inside folder, skipping dot-named entries. A link is
// removed as such and never entered.
void EmptyFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    FindHandle find(FindFirstFileW((folder + L"\\*.*").c_str(), &entry));
    if (!find) return;
    do {
        if (entry.cFileName[0] == L'.') continue;  // ".", ".." and dot-named entries stay
        const std::wstring child = folder + L"\\" + entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) EmptyFolder(child);
            RemoveDirectoryW(child.c_str());
        } else {
            DeleteFileW(child.c_str());  // a file link goes, its target stays
        }
    } while (FindNextFileW(find.Get(), &entry));
}

}  // namespace

bool IsLink(const Text& path) {
    const DWORD attributes = GetFileAttributesW(WithoutTrailingSeparators(Widen(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool DeleteDirectoryTree(const Text& path) {
    if (!MayDeleteDirectoryTree(path)) return false;
    const std::wstring folder = WithoutTrailingSeparators(Widen(path));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) EmptyFolder(folder);
    return RemoveDirectoryW(folder.c_str()) != FALSE;
}
