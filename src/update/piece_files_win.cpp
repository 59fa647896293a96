#include "update/piece_files_win.h"

#include <windows.h>

#include <vector>

#include "util/file_win.h"
#include "util/handle_win.h"

bool ReadCacheFile(const Text& runDirectory, const Text& path, size_t maxBytes, Bytes& content, bool* tooLarge) {
    std::vector<HeldFolder> held;
    return HoldFolderChain(runDirectory, path, held) && ReadFileUpTo(path, maxBytes, content, tooLarge) &&
           AllStillReal(held);
}

bool WriteCacheFile(const Text& runDirectory, const Text& path, const Bytes& content) {
    std::vector<HeldFolder> held;
    return HoldFolderChain(runDirectory, path, held, true) && WriteFileAtomically(path, content, false) &&
           AllStillReal(held);
}

bool RemoveCacheFile(const Text& runDirectory, const Text& path) {
    std::vector<HeldFolder> held;
    // A link under the piece's name goes itself; what it points to stays.
    return HoldFolderChain(runDirectory, path, held) && AllStillReal(held) && DeleteFileW(Widen(path).c_str());
}

TextList ListCacheFolder(const Text& runDirectory, const Text& directory) {
    TextList names;
    std::vector<HeldFolder> held;
    if (!HoldFolderChain(runDirectory, directory + "\\*", held)) return names;
    WIN32_FIND_DATAW entry;
    FindHandle find(FindFirstFileW((Widen(directory) + L"\\*").c_str(), &entry));
    if (!find) return names;
    do {
        if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        names.push_back(Narrow(entry.cFileName));
    } while (FindNextFileW(find.Get(), &entry));
    if (!AllStillReal(held)) names.clear();
    return names;
}
