// Folders held open while files are put into them, so that no link or
// junction swapped in their place leads a write elsewhere; who keeps a held
// folder, and the folder chain from a top folder down to a file.
#pragma once

#include <string>
#include <vector>

#include "util/folder_keeping.h"
#include "util/handle_win.h"

// A folder held open while files are put into it. A folder that every
// signed-in user may write (one made under C:\, say) can be replaced by any
// of them with a link or junction to another place, and an elevated write
// would then land there. Hold takes only a real folder, not a link, and
// while it is held the folder cannot be renamed, deleted or replaced (it is
// open without delete sharing). StillReal tells whether it is still a real
// folder: an empty one could meanwhile have been made a junction in place,
// which a folder holding a file of ours can no longer be.
class HeldFolder {
public:
    bool Hold(const std::wstring& folder);  // false when missing, not a folder, or a link
    bool StillReal() const;
    // Whoever created a folder owns it and can always change its access list.
    // Run elevated, the program makes the administrators the owner of a held
    // folder that anyone but the administrators or SYSTEM owns; false when
    // that cannot be done. Without elevation no owner is changed (true).
    bool ClaimOwnership() const;
    // Whoever may delete a folder may rename it away and put a folder of
    // theirs, with files of theirs, under its name. A held folder whose list
    // lets anyone but its keepers do that (as the list a folder made under
    // C:\ inherits does) gets the program folder list
    // (NewProgramFolderDescriptor), when the program owns it or runs
    // elevated (after ClaimOwnership); a list that already keeps others out
    // is left as it is. Without elevation another user's folder is left as
    // it is too (true). False when the list should be set and cannot be.
    bool CloseToOthers() const;
    // Who owns the held folder, and whether its list lets anyone but its
    // keepers remove it (FolderOthersMayRemove); false when unreadable.
    bool Keeping(FolderOwner& owner, bool& othersMayRemove) const;
    // Puts another user's folder out of the way (JudgeInstallFolder): lets
    // the hold go, renames the real folder under the name, through a handle
    // that does not follow a link, to a fresh name beside it (the name, a
    // dot, 16 random hex digits, ".old"; never over anything), makes a new
    // empty folder under the name with the program folder list and holds
    // that. What was inside stays in the renamed folder, its owner's. False
    // when any step fails, and then nothing is held.
    bool MoveAsideAndMakeAnew();

private:
    bool HoldPath();  // holds path_

    std::wstring path_;
    FileHandle handle_;
};

// Holds top and each folder of file's path below it, from the top down, each
// a real folder (HeldFolder): a link or junction anywhere on the way would
// lead a write or a delete out of top. top may end in a separator or not;
// file must lie below it. False when any of them is not a real folder. With
// create, a missing folder below top is made first, inside its held parent.
bool HoldFolderChain(const std::wstring& top, const std::wstring& file, std::vector<HeldFolder>& held,
                     bool create = false);
bool AllStillReal(const std::vector<HeldFolder>& held);
