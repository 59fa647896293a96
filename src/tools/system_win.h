// The Win32 operations behind the maintenance commands: starting programs,
// the shell's verbs, registry numbers, the recursive folder deletion and the
// restart. Thin and without decisions of their own; the rules live in
// tools/tools.h.
#pragma once

#include <windows.h>

#include <string>

#include "util/text.h"

// Starts the program at path, shown normally, with arguments after its
// quoted path on the command line, and waits at most 1000 ms for it to
// become idle for input. The path is also passed as the application name,
// so a path with spaces can never start another program (C:\My.exe for
// C:\My Tools\x.exe). It runs in workingFolder when one is given, else in
// DAdude's own working folder. False when it could not be started.
bool StartProgram(const std::wstring& path, const Text& arguments = Text(),
                  const std::wstring& workingFolder = std::wstring());

// The version resource (VS_VERSIONINFO block, see tools/version_resource.h)
// of the program file at path, read as data: no code of the file runs and
// nothing it imports is loaded. False when the file has none or is no
// program file.
bool ReadVersionResource(const std::wstring& path, Bytes& resource);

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

// True when the open file (path names it for the record) carries a valid
// Authenticode signature, checked without any window, whose certificate
// chain ends in a trusted root with none of its other certificates revoked
// (the revocation lists are fetched as Windows does; unreachable ones refuse
// the file), and whose signing certificate's common name is exactly
// publisher.
bool VerifyPublisherSignature(HANDLE file, const std::wstring& path, const Text& publisher);

// The system folder's control.exe: the Control Panel, never one found
// beside the program or on the search path.
std::wstring ControlPanelPath();

// ShellExecute without owner, parameters or working directory, shown
// normally. "explore" opens a folder in Explorer, "open" a URL in the
// default browser. False when the shell refused.
bool OpenWithShell(const wchar_t* verb, const Text& target);

// A registry value addressed by one text ("key path\value name", see
// SplitRegistryPath). Reading gives 0 when the key or value is missing or
// the value is not a 4-byte REG_DWORD.
DWORD ReadRegistryNumber(HKEY root, const Text& stored);
// Opens the key for writing, creating it with its missing levels when that
// fails, and stores value as REG_DWORD. True when the value was stored.
bool WriteRegistryNumber(HKEY root, const Text& stored, DWORD value);

// Deletes the folder at path with everything in it, except entries whose
// name begins with "." (they and the folders holding them stay). Refuses
// empty paths and drive roots. A junction or symbolic link met on the way,
// the folder itself included, is removed as a link: what it points at is
// never touched, even when a folder is swapped for a link during the walk.
// Read-only files stay. True when the folder itself is gone (or, for one
// held open by others, will be once they close it).
bool DeleteDirectoryTree(const std::wstring& path);

// True when the folder at path, or its name, is a junction or symbolic link.
bool IsLink(const std::wstring& path);

// Enables the shutdown privilege and asks Windows to restart, not forced, so
// applications may refuse. False when the privilege could not be enabled or
// Windows refused at once.
bool RestartWindows();
