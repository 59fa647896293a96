#include "util/held_folder_win.h"

#include <windows.h>
#include <aclapi.h>

#include "util/access_list_win.h"
#include "util/by_handle_win.h"
#include "util/file_io_win.h"

bool HeldFolder::Hold(const std::wstring& folder) {
    path_ = folder;
    return HoldPath();
}

bool HeldFolder::HoldPath() {
    // GENERIC_READ (listing) makes the open count in sharing checks, so a
    // rename or delete of the folder, which needs delete access, is refused
    // while it is held. A link is opened as itself, never followed.
    handle_.Reset(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (StillReal()) return true;
    handle_.Reset();
    return false;
}

bool HeldFolder::StillReal() const {
    const auto real = [](DWORD attributes) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle_ || !GetFileInformationByHandle(handle_.Get(), &info) || !real(info.dwFileAttributes)) return false;
    // The name asked too: Wine opens a host's symbolic link as the folder it
    // points to, and shows it as a link only when asked by name.
    const DWORD named = GetFileAttributesW(path_.c_str());
    return named != INVALID_FILE_ATTRIBUTES && real(named);
}

namespace {

bool EnablePrivilege(const wchar_t* name) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return false;
    KernelHandle token(raw);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) return false;
    return AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
}

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

bool HeldFolder::ClaimOwnership() const {
    if (!handle_) return false;
    if (!RunningElevated()) return true;
    OwnerAndList current;
    if (!current.Read(handle_.Get(), OWNER_SECURITY_INFORMATION)) return false;
    if (IsTrustedKeeper(current.owner, RunningUserSid())) return true;
    // The owner's list may grant the administrators nothing: taking
    // ownership is the administrators' privilege, whatever the list says.
    EnablePrivilege(SE_TAKE_OWNERSHIP_NAME);
    FileHandle writable(CreateFileW(path_.c_str(), WRITE_OWNER | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!writable || !SameFile(writable.Get(), handle_.Get())) return false;
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) return false;
    return SetSecurityInfo(writable.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, admins, nullptr, nullptr,
                           nullptr) == ERROR_SUCCESS;
}

bool HeldFolder::CloseToOthers() const {
    if (!handle_) return false;
    OwnerAndList current;
    if (!current.Read(handle_.Get())) return false;
    const PSID owner = current.owner;
    const bool open = FolderOthersMayRemove(current.dacl);
    // Elevated, the owner is one the program trusts (ClaimOwnership made it
    // so); without elevation only the running user's own folder is changed.
    const bool elevated = RunningElevated();
    const bool ours = elevated ? IsTrustedKeeper(owner, RunningUserSid())
                               : owner && RunningUserSid() && EqualSid(owner, RunningUserSid());
    // A list that already keeps others out is left as it is: it may deny more.
    if (!open) return true;
    // Another user's folder, without elevation: its list is not ours to set.
    if (!ours) return !elevated;
    PSECURITY_DESCRIPTOR sd = NewProgramFolderDescriptor();
    if (!sd) return false;
    FileHandle writable(CreateFileW(path_.c_str(), WRITE_DAC | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    // Set on the folder alone (SetSecurityInfo would also walk everything
    // below it by name, rewriting what each entry inherited, with the
    // program's rights, in a tree other users write): what is inside keeps
    // the entries it inherited from C:\ through the old list, the same that
    // the new one passes on. The descriptor is marked protected, so nothing
    // from C:\ is inherited any more.
    const bool set = writable && SameFile(writable.Get(), handle_.Get()) &&
                     SetKernelObjectSecurity(writable.Get(), DACL_SECURITY_INFORMATION, sd) != FALSE;
    LocalFree(sd);
    return set;
}

bool HeldFolder::Keeping(FolderOwner& owner, bool& othersMayRemove) const {
    OwnerAndList current;
    if (!handle_ || !current.Read(handle_.Get()) || !current.owner) return false;
    const PSID user = RunningUserSid();
    owner = user && EqualSid(current.owner, user)          ? FolderOwner::RunningUser
            : IsTrustedKeeper(current.owner, nullptr) ? FolderOwner::Administrators
                                                            : FolderOwner::OtherUser;
    othersMayRemove = FolderOthersMayRemove(current.dacl);
    return true;
}

bool HeldFolder::MoveAsideAndMakeAnew() {
    handle_.Reset();
    {
        // Delete access renames it; shared for anything but deleting, so
        // nobody else renames it meanwhile. A link is opened as itself.
        FileHandle folder(CreateFileW(path_.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        if (!folder || !GetFileInformationByHandle(folder.Get(), &info) ||
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        bool moved = false;
        for (int attempt = 0; attempt < kStagingNameTries && !moved; ++attempt) {
            const std::wstring random = RandomNameW();
            if (random.empty()) return false;
            moved = RenameThroughHandle(folder.Get(), path_ + L"." + random + L".old", false);
            const DWORD error = moved ? ERROR_SUCCESS : GetLastError();
            if (!moved && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
                return false;
        }
        if (!moved) return false;
    }
    PSECURITY_DESCRIPTOR sd = NewProgramFolderDescriptor();
    if (!sd) return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
    // Made new: a folder someone else put under the name meanwhile fails it.
    const bool made = CreateDirectoryW(path_.c_str(), &attributes) != FALSE;
    LocalFree(sd);
    return made && HoldPath();
}

bool HoldFolderChain(const std::wstring& top, const std::wstring& file, std::vector<HeldFolder>& held, bool create) {
    std::wstring base = DirectoryPartW(top + L"\\");
    if (base.empty() || base == L"\\") return false;
    // Folders are named without a trailing separator, which would have a
    // link followed.
    std::vector<std::wstring> chain;
    for (std::wstring folder = DirectoryPartW(file); folder.size() >= base.size();) {
        folder.pop_back();
        // A drive's root keeps its separator: "C:" alone names the drive's
        // current folder.
        chain.push_back(!folder.empty() && folder.back() == L':' ? folder + L'\\' : folder);
        folder = DirectoryPartW(folder);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // Below a held real folder, a folder made by name is made in it.
        if (create && it != chain.rbegin()) CreateDirectoryW(it->c_str(), nullptr);
        held.emplace_back();
        if (!held.back().Hold(*it)) return false;
    }
    return !held.empty();
}

bool AllStillReal(const std::vector<HeldFolder>& held) {
    for (const HeldFolder& folder : held)
        if (!folder.StillReal()) return false;
    return !held.empty();
}
