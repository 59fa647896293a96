/*
 * Holds the chain of folders from the install folder down to the program file's folder, then
 * judges each one by its owner and by whether others may remove it. A folder is used, closed to
 * others, refused, or renamed aside and made anew. A remade folder ends the pass, and the chain is
 * held again from the start, for at most 16 passes.
 */
#include "catalogue/install_folder_win.h"

#include "util/access_list_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/folder_keeping.h"

FolderHold HoldFolders(const Text& installDir, const Text& programFile, std::vector<HeldFolder>& held) {
    const bool elevated = RunningElevated();
    // Each folder made anew empties the path below it, which is made again;
    // at most once per folder on the path.
    for (int round = 0; round < 16; ++round) {
        held.clear();
        if (!EnsureDirectoryOf(Widen(programFile)) || !HoldFolderChain(Widen(installDir), Widen(programFile), held))
            return FolderHold::Failed;
        bool remade = false;
        for (size_t i = 0; i < held.size() && !remade; ++i) {
            FolderOwner owner;
            bool othersMayRemove = false;
            // A folder whose owner or removal right cannot be read fails the whole hold.
            if (!held[i].Keeping(owner, othersMayRemove)) return FolderHold::Failed;
            switch (JudgeInstallFolder(owner, othersMayRemove, elevated)) {
            case FolderStep::Use:
                break;
            case FolderStep::CloseToOthers:
                if (!held[i].CloseToOthers()) return FolderHold::Failed;
                break;
            case FolderStep::Refuse:
                held.clear();
                return FolderHold::OthersMayChange;
            case FolderStep::MoveAsideAndMakeAnew:
                held.resize(i + 1);  // the folders inside go with it
                if (!held[i].MoveAsideAndMakeAnew()) {
                    held.clear();
                    return FolderHold::Failed;
                }
                remade = true;
                break;
            }
        }
        if (!remade) return FolderHold::Held;
    }
    // Sixteen passes that each remade a folder end as a failure with nothing held.
    held.clear();
    return FolderHold::Failed;
}
