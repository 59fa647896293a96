// Whether a folder that the program puts program files into may be used as
// it stands, free of Win32: another user who may change the folder (its
// owner can always set its list; a list may let them delete or rename it, or
// what is inside) can swap the program that someone else then runs.
#pragma once

// Who owns the folder. Only administrators can make another user the
// owner, so a folder the running user owns is one it made.
enum class FolderOwner {
    RunningUser,
    Administrators,  // the administrators' group or SYSTEM
    OtherUser,
};

enum class FolderStep {
    Use,               // nobody else may change it
    CloseToOthers,     // give it the program folder list (HeldFolder::CloseToOthers)
    MoveAsideAndMakeAnew,  // rename it to a fresh name beside it, and make a new one with the program folder list
    Refuse,            // another user may change it, and the program cannot take it from them
};

// othersMayRemove: its list lets anyone but SYSTEM, the administrators or
// the running user delete or rename it, change its list or owner, or delete
// what is inside (FolderOthersMayRemove). A folder the running user made
// under C:\ inherits such a list and is closed to others; an administrators'
// folder is closed only by an elevated program. Another user's folder may
// hold anything of theirs: elevated, the program leaves it to them under
// another name; without elevation it is refused.
FolderStep JudgeInstallFolder(FolderOwner owner, bool othersMayRemove, bool elevated);
