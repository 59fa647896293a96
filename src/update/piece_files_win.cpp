/*
 * Reads, writes, removes and lists cache files, each while HoldFolderChain holds every folder from
 * the run directory down to the file's own. Reading and writing check AllStillReal after the
 * operation, removing checks it before deleting, and listing checks it after the enumeration, so a
 * folder replaced meanwhile turns the result into failure.
 */
#include "update/piece_files_win.h"

#include <windows.h>

#include <vector>

#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/held_folder_win.h"
#include "util/program_place_win.h"
#include "util/staged_file_win.h"
#include "util/handle_win.h"

bool ReadCacheFile(const std::wstring& runDirectory, const std::wstring& path, size_t maxBytes, Bytes& content,
                   bool* tooLarge) {
    std::vector<HeldFolder> held;
    return HoldFolderChain(runDirectory, path, held) && ReadFileUpTo(path, maxBytes, content, tooLarge) &&
           AllStillReal(held);
}

bool WriteCacheFile(const std::wstring& runDirectory, const std::wstring& path, const Bytes& content) {
    std::vector<HeldFolder> held;
    // The trailing true lets HoldFolderChain create the missing folders, each inside its held
    // parent.
    return HoldFolderChain(runDirectory, path, held, true) && WriteFileAtomically(path, content, false) &&
           AllStillReal(held);
}

bool RemoveCacheFile(const std::wstring& runDirectory, const std::wstring& path) {
    std::vector<HeldFolder> held;
    // A link under the piece's name goes itself; what it points to stays.
    return HoldFolderChain(runDirectory, path, held) && AllStillReal(held) && DeleteFileW(path.c_str());
}

TextList ListCacheFolder(const std::wstring& runDirectory, const std::wstring& directory) {
    TextList names;
    std::vector<HeldFolder> held;
    // The chain is held for the pattern path, so directory itself is the last folder held.
    if (!HoldFolderChain(runDirectory, directory + L"\\*", held)) return names;
    WIN32_FIND_DATAW entry;
    FindHandle find(FindFirstFileW((directory + L"\\*").c_str(), &entry));
    if (!find) return names;
    do {
        // Folders and reparse points are skipped, so a link carrying a piece-like name is never
        // listed for the cleaner to remove.
        if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        names.push_back(Narrow(entry.cFileName));
    } while (FindNextFileW(find.Get(), &entry));
    // One folder no longer real discards the whole list, and nothing is removed from it that time.
    if (!AllStillReal(held)) names.clear();
    return names;
}
