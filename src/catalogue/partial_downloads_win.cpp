#include "catalogue/partial_downloads_win.h"

#include <windows.h>

#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/product_download.h"
#include "runtime/program_log_win.h"
#include "util/file_win.h"
#include "util/path.h"

void RemovePartialDownloads(const Text& programFile, uint64_t olderThanSeconds, bool log) {
    const Text folder = DirectoryPart(programFile);
    const Text leaf = FileNamePart(programFile);
    if (folder.empty() || leaf.empty()) return;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(Widen(folder + leaf + ".*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    TextList names;
    do {
        const Text name = Narrow(found.cFileName);
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            IsPartialDownloadName(name, leaf))
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const Text& name : names)
        if (RemoveFileOlderThan(Widen(folder + name), olderThanSeconds) && log)
            AppendToProgramLog("partial download left for more than a day removed: " + folder + name);
}

void RemoveOldPartialDownloads(ListHelper& list, const Text& installDir) {
    for (int row = 1; row <= list.RowCount(); ++row) {
        const Text exeName = list.GetCell(row, kColumnExeName);
        if (exeName.empty()) continue;
        const Text programFile = installDir + exeName;
        std::vector<HeldFolder> held;
        if (HoldFolderChain(Widen(installDir), Widen(programFile), held))
            RemovePartialDownloads(programFile, kPartialDownloadLifeSeconds, true);
    }
}
