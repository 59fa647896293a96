#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "tools/cache_folder.h"
#include "tools/delete_tree_win.h"
#include "util/encoding_win.h"
#include "util/handle_win.h"

// How the deletion walks the tree: every folder is held open while its
// entries are handled, without sharing delete access, so it can be neither
// renamed nor replaced meanwhile. Its entries are read through that handle
// and each one is opened relative to it, never by a path, and without
// following a link at the entry itself. Only a handle that shows a plain
// folder is walked into; a junction or symbolic link is removed as a link.
// So a folder swapped for a link in the middle of the walk is never entered.
//
// Wine 8 follows a link whatever the flags say: a handle to a link shows the
// folder behind it (without FILE_ATTRIBUTE_REPARSE_POINT), and deleting
// through it deletes that folder. There only the folder's listing tells a
// link, so an entry is walked into only when the listing and the handle both
// show a plain folder, and an entry listed as a link is deleted only through
// a handle that shows the link itself.

namespace {

// Deeper folders are left in place rather than risking the stack.
const int kMaxDepth = 256;

const DWORD kInvalidAttributes = INVALID_FILE_ATTRIBUTES;

bool IsPlainFolder(DWORD attributes) {
    return attributes != kInvalidAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Without trailing separators: with one, Windows would look through a link
// at its target instead of at the link itself.
std::wstring WithoutTrailingSeparators(std::wstring path) {
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

DWORD AttributesOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) ? info.dwFileAttributes : kInvalidAttributes;
}

struct Entry {
    std::wstring name;
    DWORD attributes;  // as listed
};

// The entries of the folder held by folder, read through the handle. All of
// them are read before any is deleted.
std::vector<Entry> ListFolder(HANDLE folder) {
    std::vector<Entry> entries;
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));  // aligned for the records
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer.data(), size)) {
        kind = FileFullDirectoryInfo;
        const unsigned char* record = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(record);
            entries.push_back({std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)), info->FileAttributes});
            if (info->NextEntryOffset == 0) break;
            record += info->NextEntryOffset;
        }
    }
    return entries;
}

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

// Opens the entry name of the folder held by folder, relative to that
// handle, not following a link at the entry. Others may go on reading and
// writing it, but not rename or delete it while it is held.
FileHandle OpenInFolder(HANDLE folder, const std::wstring& name, ACCESS_MASK access) {
    // Win32 opens only by path; a path would be looked up afresh, link by
    // link. ntdll is in every process.
    static const auto ntCreateFile = reinterpret_cast<NtCreateFileFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    if (!ntCreateFile || name.empty() || name.size() * sizeof(wchar_t) > 0xFFFE) return FileHandle();
    UNICODE_STRING unicodeName;
    unicodeName.Buffer = const_cast<PWSTR>(name.c_str());
    unicodeName.Length = unicodeName.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE handle = nullptr;
    const NTSTATUS result =
        ntCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                     nullptr, 0);
    return result >= 0 ? FileHandle(handle) : FileHandle();
}

// The folder or link at path itself, opened the same way.
FileHandle OpenPath(const std::wstring& path, ACCESS_MASK access) {
    return FileHandle(CreateFileW(path.c_str(), access | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool MarkForDeletion(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

bool RemoveHeld(HANDLE handle, DWORD listed, int depth);

// Deletes what is inside the folder held by folder, skipping dot-named
// entries.
void EmptyFolder(HANDLE folder, int depth) {
    if (depth >= kMaxDepth) return;
    for (const Entry& entry : ListFolder(folder)) {
        if (entry.name.empty() || entry.name[0] == L'.') continue;  // ".", ".." and dot-named entries stay
        const ACCESS_MASK access = FILE_READ_ATTRIBUTES | (IsPlainFolder(entry.attributes) ? FILE_LIST_DIRECTORY : 0);
        FileHandle child = OpenInFolder(folder, entry.name, DELETE | access);
        // A folder that others hold without sharing delete access is still
        // emptied, as far as it goes.
        if (!child && IsPlainFolder(entry.attributes)) child = OpenInFolder(folder, entry.name, access);
        if (child) RemoveHeld(child.Get(), entry.attributes, depth + 1);
    }
}

// Removes the entry held by handle, which its folder listed with the
// attributes listed: a plain folder after emptying it, a file or a link as
// it is. The entry goes when the handle is closed.
bool RemoveHeld(HANDLE handle, DWORD listed, int depth) {
    const DWORD held = AttributesOf(handle);
    if (held == kInvalidAttributes) return false;
    // Listed as a link, but the handle shows no link: the system followed
    // it, and deleting through the handle would delete what it points at.
    if ((listed & FILE_ATTRIBUTE_REPARSE_POINT) && !(held & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    if (IsPlainFolder(held) && IsPlainFolder(listed)) EmptyFolder(handle, depth);
    return MarkForDeletion(handle);  // read-only files stay
}

}  // namespace

bool IsLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(WithoutTrailingSeparators(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool DeleteDirectoryTree(const std::wstring& path) {
    if (!MayDeleteDirectoryTree(Narrow(path))) return false;
    const std::wstring folder = WithoutTrailingSeparators(path);
    // The name's own attributes stand in for a listing: under Wine they are
    // the only thing that shows the folder to be a link.
    const DWORD listed = GetFileAttributesW(folder.c_str());
    if (listed == kInvalidAttributes || !(listed & FILE_ATTRIBUTE_DIRECTORY)) return false;
    const ACCESS_MASK access = FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY;
    FileHandle handle = OpenPath(folder, DELETE | access);
    if (!handle) handle = OpenPath(folder, access);
    if (!handle || !(AttributesOf(handle.Get()) & FILE_ATTRIBUTE_DIRECTORY)) return false;
    return RemoveHeld(handle.Get(), listed, 0);
}
