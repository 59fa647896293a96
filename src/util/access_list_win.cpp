#include "util/access_list_win.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "util/encoding_win.h"
#include "util/text.h"

// The running user's SID, read once (the poll asks for it every second). A
// file or folder it owns was made by this user (nobody can make another user
// the owner without the restore privilege), elevated or not; Wine also shows
// every file as the running user's.
PSID RunningUserSid() {
    static const std::vector<char> buffer = [] {
        std::vector<char> out;
        HANDLE raw = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return out;
        KernelHandle token(raw);
        DWORD size = 0;
        GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
        out.resize(size);
        if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, out.data(), size, &size)) out.clear();
        return out;
    }();
    return buffer.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
}

bool RunningElevated() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins))
        return false;
    BOOL member = FALSE;
    const bool ok = CheckTokenMembership(nullptr, admins, &member) != FALSE;
    FreeSid(admins);
    return ok && member;
}

namespace {

// Who keeps a program file or folder besides SYSTEM, in the descriptor
// language: the administrators ("BA"), or the running user's SID when the
// program runs without elevation. Empty when the user's SID is unknown.
Text KeeperSidText() {
    if (RunningElevated()) return "BA";
    LPWSTR user = nullptr;
    if (!RunningUserSid() || !ConvertSidToStringSidW(RunningUserSid(), &user)) return Text();
    const Text keeper = Narrow(user);
    LocalFree(user);
    return keeper;
}

PSECURITY_DESCRIPTOR DescriptorFromText(const Text& text) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(text).c_str(), SDDL_REVISION_1, &sd, nullptr))
        return nullptr;
    return sd;
}

}  // namespace

PSECURITY_DESCRIPTOR NewProgramFileDescriptor() {
    // In the descriptor language: FA is full control, 0x1200a9 reading and
    // running; P protects the list from what the folder passes on.
    const Text keeper = KeeperSidText();
    if (keeper.empty()) return nullptr;
    return DescriptorFromText((keeper == "BA" ? Text("O:BA") : Text()) + "D:P(A;;FA;;;SY)(A;;FA;;;" + keeper +
                              ")(A;;0x1200a9;;;BU)");
}

PSECURITY_DESCRIPTOR NewProgramFolderDescriptor() {
    // OICI passes an entry on to files and folders made inside, IO keeps it
    // off the folder itself. 0x1201bf is what C:\ passes on to signed-in
    // users (modify, 0x1301bf) without DELETE: listing, reading, traversing,
    // adding files and folders, writing attributes. No WRITE_DAC, WRITE_OWNER
    // or FILE_DELETE_CHILD for them either, and no CREATOR OWNER entry: as
    // under C:\, whoever makes something inside owns it, and may change its
    // list as its owner.
    const Text keeper = KeeperSidText();
    if (keeper.empty()) return nullptr;
    return DescriptorFromText("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + keeper +
                              ")(A;OICI;0x1200a9;;;BU)(A;;0x1201bf;;;AU)(A;OICIIO;0x1301bf;;;AU)");
}

bool IsTrustedKeeper(PSID sid, PSID user) {
    return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid) ||
                   (user && EqualSid(sid, user)));
}

bool OwnerAndList::Read(HANDLE file, SECURITY_INFORMATION what) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, what, &owner, nullptr,
                        (what & DACL_SECURITY_INFORMATION) ? &dacl : nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    descriptor.Reset(sd);
    return true;
}

bool OthersMay(const ACL* dacl, DWORD rights) {
    if (!dacl) return true;
    PSID const user = RunningUserSid();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, reinterpret_cast<void**>(&header))) return true;
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            if ((ace->Mask & rights) && !IsTrustedKeeper(&ace->SidStart, user)) return true;
        } else if (header->AceType != ACCESS_DENIED_ACE_TYPE) {
            return true;
        }
    }
    return false;
}

bool FolderOthersMayRemove(const ACL* dacl) {
    // Deleting (renaming) the folder, changing its list or owner, or deleting
    // what is in it whatever the entry's own list says.
    return OthersMay(dacl, DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL);
}

bool KeptFromOthers(HANDLE file) {
    OwnerAndList current;
    return current.Read(file) && IsTrustedKeeper(current.owner, RunningUserSid()) &&
           !OthersMay(current.dacl, FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER |
                                        GENERIC_WRITE | GENERIC_ALL);
}

bool ProgramFileInstalled(const std::wstring& path, FileStamp* stamp) {
    const std::wstring wide = path.c_str();  // up to a NUL, as a Text path ended
    if (wide.empty() || wide.find_first_of(L"*?<>\"") != std::wstring::npos) return false;
    // A link is no program file of ours, and is not followed.
    FileHandle file(CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    return KeptFromOthers(file.Get()) && (!stamp || StampOf(file.Get(), *stamp));
}
