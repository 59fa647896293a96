// Who may change what the program writes: the running user and its
// elevation, the protected access lists a program file and a program folder
// are given, and the reading of a file's or a folder's owner and list to
// tell whether anyone else could have changed it.
#pragma once

#include <windows.h>

#include <string>

#include "util/handle_win.h"
#include "util/volume_win.h"

// True when the program runs with the administrators' rights (the group is
// enabled in its token).
bool RunningElevated();
// The SID of the user the process runs as (not its owner group), read once;
// null when it cannot be read. Points into memory kept for the whole run.
PSID RunningUserSid();

// Who may change a file the program writes. A program file (an installed
// product, the program's own next build) gets a protected access list, so
// that no other user of the PC can replace or alter it whatever the folder
// lets them do: SYSTEM and the administrators in full control (the running
// user in place of the administrators when the program runs without
// elevation), every other user reading and running it, nothing inherited.
// Elevated, the administrators own it. Any other file takes what its folder
// passes on.
enum class FileAccess { Inherited, ProgramFile };

// The descriptor a program file is created with (null when it cannot be
// made); free it with LocalFree.
PSECURITY_DESCRIPTOR NewProgramFileDescriptor();

// The list a folder the program installs into is given: SYSTEM and the
// administrators (the running user in their place without elevation) in
// full control of it and of all that is made inside; every other signed-in
// user listing it and adding files and folders to it, but never deleting or
// renaming it, changing its list or owner, or deleting what is inside it
// past that entry's own list; what is made inside gives them, as C:\ gives
// a new folder, modify (data a product writes stays writable by its users).
// Protected, nothing inherited. Null when it cannot be made; free it with
// LocalFree.
PSECURITY_DESCRIPTOR NewProgramFolderDescriptor();

// True when a folder's list lets anyone but SYSTEM, the administrators or
// the running user delete or rename the folder, change its list or owner, or
// delete what is in it (a null list lets everyone). Entries only passed on
// to what is made inside do not count.
bool FolderOthersMayRemove(const ACL* dacl);

// True when a program file is at path that no other user could have put
// there or changed: a plain file (no folder, no link) owned by the
// administrators, SYSTEM or the running user (only they can make a file
// theirs), whose
// access list lets nobody else write, delete or re-own it. A file that
// another user planted, or that takes its list from a folder others can
// write, is no installed product. With stamp, the file's stamp as read
// through the handle that vouched for it.
bool ProgramFileInstalled(const std::wstring& path, FileStamp* stamp = nullptr);

// The owner and list test of ProgramFileInstalled on a file already open
// (with READ_CONTROL): owned by a keeper the program trusts, and nobody else
// may write, delete or re-own it.
bool KeptFromOthers(HANDLE file);

// Whether sid is one of the keepers the program trusts: the administrators,
// SYSTEM, or user (the running user's SID, or null for none).
bool IsTrustedKeeper(PSID sid, PSID user);

// True when dacl lets anyone but the keepers the program trusts (the
// running user among them) do any of rights to the object itself. No list at
// all lets everyone do everything, and a kind of entry not looked into is
// not vouched for; entries only passed on to what is made inside do not
// count.
bool OthersMay(const ACL* dacl, DWORD rights);

// A file's owner and access list as GetSecurityInfo reads them; both point
// into the descriptor, which frees them.
struct OwnerAndList {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    LocalMemory descriptor;
    bool Read(HANDLE file, SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
};
