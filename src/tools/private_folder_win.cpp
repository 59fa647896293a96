// Folders that only the current user, SYSTEM and the Administrators can
// write, made fresh for one download so that nobody else can plant a
// program (or a DLL beside it) in them.
#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <string>

#include "tools/bootstrapper.h"
#include "tools/private_folder_win.h"
#include "util/access_list_win.h"
#include "util/encoding_win.h"
#include "util/handle_win.h"

namespace {

// A SID of at most the largest size there is.
struct Sid {
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    PSID Get() { return bytes; }
};

// The SID of the user the process runs as, copied.
bool CurrentUserSid(Sid& sid) {
    const PSID user = RunningUserSid();
    return user && CopySid(sizeof(sid.bytes), sid.Get(), user);
}

// The three who may hold a right on a private folder.
struct TrustedSids {
    Sid sids[3];
    bool Make() {
        DWORD system = sizeof(sids[1].bytes);
        DWORD administrators = sizeof(sids[2].bytes);
        return CurrentUserSid(sids[0]) && CreateWellKnownSid(WinLocalSystemSid, nullptr, sids[1].Get(), &system) &&
               CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sids[2].Get(), &administrators);
    }
    bool Holds(PSID sid) {
        if (!sid || !IsValidSid(sid)) return false;
        for (Sid& trusted : sids) {
            if (EqualSid(sid, trusted.Get())) return true;
        }
        return false;
    }
};

// A protected DACL (nothing inherited from the parent) that gives full
// control to the user, SYSTEM and the Administrators, and to no one else.
bool PrivateDescriptor(LocalMemory& descriptor) {
    Sid user;
    if (!CurrentUserSid(user)) return false;
    LPWSTR userText = nullptr;
    if (!ConvertSidToStringSidW(user.Get(), &userText)) return false;
    LocalMemory userTextOwner(userText);
    const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + std::wstring(userText) + L")";
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, nullptr))
        return false;
    descriptor.Reset(made);
    return true;
}

bool IsReparsePoint(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return !GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The folder itself, never what a link in its place points at; others may
// not delete or rename it while the handle is open.
FileHandle OpenFolder(const std::wstring& folder) {
    return FileHandle(CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

std::wstring LocalAppDataFolder() {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
    std::wstring folder = SUCCEEDED(result) && path ? path : L"";
    CoTaskMemFree(path);
    return folder;
}

bool IsPrivateDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    TrustedSids trusted;
    if (!descriptor || !trusted.Make()) return false;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    BOOL present = FALSE;
    BOOL daclDefaulted = FALSE;
    PACL dacl = nullptr;
    // A missing DACL grants everyone everything; the owner may always
    // rewrite the DACL. Whether it is protected is not asked: what counts is
    // who may write now (Wine, for one, reports no protection at all).
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || !trusted.Holds(owner) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted) || !present || !dacl)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
        if (type == ACCESS_DENIED_ACE_TYPE) continue;
        if (type != ACCESS_ALLOWED_ACE_TYPE) return false;  // conditional and object entries are not ours
        if (!trusted.Holds(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart)) return false;
    }
    return true;
}

bool IsPrivateFolder(HANDLE folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    LocalMemory owner(descriptor);
    return IsPrivateDescriptor(descriptor);
}

bool CreatePrivateFolder(const std::wstring& parent, std::wstring& folder) {
    if (parent.empty()) return false;
    LocalMemory descriptor;
    if (!PrivateDescriptor(descriptor)) return false;
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.Get(), FALSE};
    // A name that exists already (whoever made it) is never taken over.
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t random = 0;
        if (!RtlGenRandom(&random, sizeof(random))) return false;
        const std::wstring candidate = parent + L"\\" + Widen(BootstrapperFolderName(random));
        if (!CreateDirectoryW(candidate.c_str(), &attributes)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        const FileHandle handle = OpenFolder(candidate);
        if (handle && !IsReparsePoint(handle.Get()) && IsPrivateFolder(handle.Get())) {
            folder = candidate;
            return true;
        }
        RemoveDirectoryW(candidate.c_str());  // made here but not private: a file system without ACLs
        return false;
    }
    return false;
}

bool RemovePrivateFolder(const std::wstring& folder, const wchar_t* fileName) {
    {
        // Held while the file goes, so the folder cannot be swapped for a
        // link that leads the deletion elsewhere.
        const FileHandle handle = OpenFolder(folder);
        if (!handle || IsReparsePoint(handle.Get())) return false;
        DeleteFileW((folder + L"\\" + fileName).c_str());
    }
    return RemoveDirectoryW(folder.c_str()) != FALSE;  // only when nothing else is in it
}

void RemoveBootstrapperLeftovers(const std::wstring& parent, const wchar_t* fileName) {
    if (parent.empty()) return;
    WIN32_FIND_DATAW entry;
    FindHandle search(FindFirstFileW((parent + L"\\DAdude-WebView2-*").c_str(), &entry));
    if (!search) return;
    do {
        const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                            !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        // The pattern also matches short names: the long one must be ours.
        if (folder && IsBootstrapperFolderName(Narrow(entry.cFileName)))
            RemovePrivateFolder(parent + L"\\" + entry.cFileName, fileName);
    } while (FindNextFileW(search.Get(), &entry));
}
