#include "catalogue/partial_downloads_win.h"

#include <windows.h>

#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/product_download.h"
#include "runtime/program_log_win.h"
#include "util/encoding_win.h"
#include "util/held_folder_win.h"
#include "util/leftover_files_win.h"
#include "util/path.h"

void RemovePartialDownloads(const Text& programFile, uint64_t olderThanSeconds, bool log) {
    const Text folder = DirectoryPart(programFile);
    const Text leaf = FileNamePart(programFile);
    if (folder.empty() || leaf.empty()) return;
    const auto partial = [&leaf](const WIN32_FIND_DATAW& found) {
        // A name that code page 936 cannot write exactly is not one the
        // program gave: its narrowed form might pass for one.
        return !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
               WritableInCp936(found.cFileName) && IsPartialDownloadName(Narrow(found.cFileName), leaf);
    };
    RemoveLeftovers(Widen(folder + leaf + ".*"), partial, static_cast<size_t>(-1), OlderThanRule(olderThanSeconds),
                    [&](const std::wstring& name) {
                        if (log)
                            AppendToProgramLog("partial download left for more than a day removed: " + folder +
                                               Narrow(name));
                    });
}

namespace {

// Whether folder holds a name that a partial download may have (they all
// end in ".part" or ".part.info"): one look at the folder, where holding the
// folder chain and searching for each row of a large catalogue costs
// seconds though nothing is left. It only reads; what it finds is removed
// through the held folders as before.
bool MayHoldPartialDownloads(const Text& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((Widen(folder) + L"*.part*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

}  // namespace

void RemoveOldPartialDownloads(ListHelper& list, const Text& installDir) {
    Text lookedAt;  // the folder of the row before (nearly every row's is the install folder)
    bool mayHold = false;
    for (int row = 1; row <= list.RowCount(); ++row) {
        const Text exeName = list.GetCell(row, kColumnExeName);
        if (exeName.empty()) continue;
        const Text programFile = installDir + exeName;
        const Text folder = DirectoryPart(programFile);
        if (lookedAt.empty() || folder != lookedAt) {
            lookedAt = folder;
            mayHold = MayHoldPartialDownloads(folder);
        }
        if (!mayHold) continue;
        std::vector<HeldFolder> held;
        if (HoldFolderChain(Widen(installDir), Widen(programFile), held))
            RemovePartialDownloads(programFile, kPartialDownloadLifeSeconds, true);
    }
}
