// Folders that only the current user, SYSTEM and the Administrators may
// write, made fresh for one download, and the removal of what earlier
// downloads left in them.
#pragma once

#include <windows.h>

#include <string>

// The user's local (not roaming) application-data folder, "" when unknown.
std::wstring LocalAppDataFolder();

// Makes a new folder under parent, named BootstrapperFolderName of a random
// number, with a protected DACL that lets only the current user, SYSTEM and
// the Administrators in. A name that exists already is never reused: another
// is drawn. False, with nothing left behind, when no private folder could be
// made (a file system without access lists, for one).
bool CreatePrivateFolder(const std::wstring& parent, std::wstring& folder);

// True when the descriptor's owner and every entry of its DACL that grants a
// right are the current user, SYSTEM or the Administrators. A descriptor
// without a DACL (everyone may do everything) is not private.
bool IsPrivateDescriptor(PSECURITY_DESCRIPTOR descriptor);
// IsPrivateDescriptor of the open folder's security.
bool IsPrivateFolder(HANDLE folder);

// Deletes fileName in folder, then the folder when nothing else is in it. A
// folder that is a link is left alone. True when the folder is gone.
bool RemovePrivateFolder(const std::wstring& folder, const wchar_t* fileName);

// RemovePrivateFolder for every folder under parent whose name
// IsBootstrapperFolderName takes. Folders still in use stay.
void RemoveBootstrapperLeftovers(const std::wstring& parent, const wchar_t* fileName);
