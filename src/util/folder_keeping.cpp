/*
 * Chooses what to do with an install folder from its owner, whether others may remove it, and
 * whether the program runs elevated.
 */
#include "util/folder_keeping.h"

FolderStep JudgeInstallFolder(FolderOwner owner, bool othersMayRemove, bool elevated) {
    switch (owner) {
    case FolderOwner::OtherUser:
        return elevated ? FolderStep::MoveAsideAndMakeAnew : FolderStep::Refuse;
    case FolderOwner::RunningUser:
        return othersMayRemove ? FolderStep::CloseToOthers : FolderStep::Use;
    case FolderOwner::Administrators:
        if (!othersMayRemove) return FolderStep::Use;
        return elevated ? FolderStep::CloseToOthers : FolderStep::Refuse;
    }
    // An owner value outside the three cases is refused.
    return FolderStep::Refuse;
}
