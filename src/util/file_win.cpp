#include "util/file_win.h"

#include <algorithm>

#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <mutex>
#include <set>
#include <vector>

#include "util/handle_win.h"
#include "util/path.h"

namespace {

constexpr UINT kCp936 = 936;

std::wstring ToWide(UINT codePage, const std::string& text) {
    const std::string t = TextFromBytes(text);
    if (t.empty()) return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, t.data(), static_cast<int>(t.size()), &out[0], n);
    return out;
}

std::string FromWide(UINT codePage, const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAll(HANDLE file, const Bytes& content) {
    size_t done = 0;
    while (done < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

std::wstring ModulePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::wstring();
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
    }
}

}  // namespace

std::wstring Widen(const Text& text) { return ToWide(kCp936, text); }
Text Narrow(const std::wstring& text) { return FromWide(kCp936, text); }
Text Utf8ToCp936(const std::string& utf8) { return Narrow(ToWide(CP_UTF8, utf8)); }
std::wstring Utf8ToWide(const std::string& utf8) { return ToWide(CP_UTF8, utf8); }
bool WritableInCp936(const std::wstring& text) { return Widen(Narrow(text)) == text; }

std::wstring DirectoryPartW(const std::wstring& path) {
    std::wstring p;
    p.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        const wchar_t c = path[i] == L'/' ? L'\\' : path[i];
        p += c;
        if (c == L'\\' && i + 1 < path.size() && (path[i + 1] == L'\\' || path[i + 1] == L'/')) ++i;
    }
    const size_t last = p.rfind(L'\\');
    return last == std::wstring::npos ? std::wstring() : p.substr(0, last + 1);
}

bool FileBusyError(unsigned long error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

namespace {

// A rename refused with this error is worth another try. A directory under
// the target's name also gives access denied, and no wait moves it.
BusyTry AfterRefusal(unsigned long error, const std::wstring& target) {
    if (!FileBusyError(error)) return BusyTry::Failed;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return BusyTry::Failed;
    return BusyTry::Busy;
}

}  // namespace

bool MoveFileWhileBusy(const std::wstring& from, const std::wstring& to, unsigned long flags, unsigned busyCapMs) {
    const std::wstring& source = from;
    const std::wstring& target = to;
    return RetryWhileBusy(
        [&] {
            if (MoveFileExW(source.c_str(), target.c_str(), flags)) return BusyTry::Done;
            return AfterRefusal(GetLastError(), target);
        },
        [](unsigned ms) { Sleep(ms); }, busyCapMs);
}

bool FileExists(const std::wstring& path) {
    const std::wstring wide = path.c_str();  // up to a NUL, as a Text path ended
    if (wide.empty() || wide.find_first_of(L"*?<>\"") != std::wstring::npos) return false;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(wide.c_str(), &data));
    return find.Valid();
}

bool ReadWholeFile(const std::wstring& path, Bytes& content) {
    return ReadFileUpTo(path, static_cast<size_t>(-1) / 2, content);
}

bool ReadFileUpTo(const std::wstring& path, size_t maxBytes, Bytes& content, bool* tooLarge) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return false;
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        if (tooLarge) *tooLarge = true;
        return false;
    }
    Bytes data(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 24));
        DWORD got = 0;
        if (!ReadFile(file.Get(), &data[done], chunk, &got, nullptr)) return false;
        if (got == 0) break;  // the file shrank while we read it
        done += got;
    }
    data.resize(done);
    content.swap(data);
    return true;
}

bool EnsureDirectoryOf(const std::wstring& path) {
    const std::wstring directory = DirectoryPartW(path);
    if (directory.empty()) return false;
    if (FileExists(directory)) return true;
    const std::wstring& wide = directory;
    const int result = SHCreateDirectoryExW(nullptr, wide.c_str(), nullptr);
    // "Already exists" is also the answer when a file holds the name: only a
    // real directory counts, or the caller would write into nowhere.
    return (result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS) &&
           IsDirectory(wide);
}

bool WriteFileWithDirs(const std::wstring& path, const Bytes& content) {
    if (!EnsureDirectoryOf(path)) return false;
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    return WriteAll(file.Get(), content);
}

std::wstring DecimalW(unsigned long value) { return Widen(NumberToText(static_cast<long long>(value))); }

bool WriteFileAtomically(const std::wstring& path, const Bytes& content, bool flush) {
    StagedFile staged;
    return staged.Open(path) && staged.Write(content.data(), content.size()) && staged.Commit(flush);
}

namespace {

// The handles of the StagedFiles open now. A commit renames under the same
// lock, so the program's end never marks for deletion a file that has
// already taken its target's name.
std::mutex stagedMutex;
std::set<HANDLE>& OpenStagedFiles() {
    static auto* handles = new std::set<HANDLE>;  // never destroyed: read at the very end
    return *handles;
}

// Marks the open file for deletion: it goes when its last handle closes.
bool DeleteThroughHandle(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// How many fresh names a staging tries before it gives up: each one taken
// already means a name was met that 64 random bits should never meet twice.
constexpr int kStagingNameTries = 16;

// 16 hex digits from the system's cryptographic random source; empty when it
// gives none.
std::wstring RandomNameW() {
    unsigned char bytes[8];
    if (!RtlGenRandom(bytes, sizeof bytes)) return std::wstring();
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring name;
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return name;
}

bool RenameThroughHandle(HANDLE file, const std::wstring& target, bool replace = true) {
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

// Windows refuses to rename over a read-only file. One that another user put
// under the target's name (to keep a product from ever being installed) has
// the attribute cleared, through a handle that does not follow a link and
// only when it is a plain file of one name: the attribute of a second name's
// file is not ours to touch.
bool ClearReadOnlyOfTarget(const std::wstring& target) {
    FileHandle file(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !GetFileInformationByHandle(file.Get(), &info) || info.nNumberOfLinks != 1 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        return false;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file.Get(), FileBasicInfo, &basic, sizeof basic) != FALSE;
}

}  // namespace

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

void DiscardStagedFiles() {
    std::lock_guard<std::mutex> lock(stagedMutex);
    // Each file goes when its writer's handle closes (at the latest as the
    // process ends); no name is looked up, so nothing else can be hit.
    for (HANDLE file : OpenStagedFiles()) DeleteThroughHandle(file);
    OpenStagedFiles().clear();
}

namespace {

// The security a staged file is created with: a program file's protected
// list, or nothing (what the folder passes on). Freed when it goes.
class CreationSecurity {
public:
    CreationSecurity() = default;
    CreationSecurity(const CreationSecurity&) = delete;
    CreationSecurity& operator=(const CreationSecurity&) = delete;
    ~CreationSecurity() { LocalFree(attributes_.lpSecurityDescriptor); }
    // False when a program file's descriptor cannot be made.
    bool For(FileAccess access) {
        if (access != FileAccess::ProgramFile) return true;
        attributes_.lpSecurityDescriptor = NewProgramFileDescriptor();
        return attributes_.lpSecurityDescriptor != nullptr;
    }
    SECURITY_ATTRIBUTES* Get() { return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr; }

private:
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Open(const std::wstring& target, FileAccess access) {
    Discard();
    if (!EnsureDirectoryOf(target)) return false;
    target_ = target;
    CreationSecurity creation;
    if (!creation.For(access)) return false;
    SECURITY_ATTRIBUTES* const security = creation.Get();
    // The name is drawn at random: another user of the PC who could foresee
    // it could take it first, to block the write or lead it. Created new, so
    // a name taken by anything already there (planted, or left by a crash)
    // fails the create and another is drawn; any other refusal (no rights,
    // a full disk) ends the tries. Shared for reading only: no rename or
    // delete by name while it is open.
    for (int attempt = 0; attempt < kStagingNameTries && !file_; ++attempt) {
        const std::wstring random = RandomNameW();
        if (random.empty()) break;
        temp_ = target_ + L"." + random + L".part";
        file_.Reset(CreateFileW(temp_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, security,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        // A folder or a file under the name may also answer access denied.
        const DWORD error = file_ ? ERROR_SUCCESS : GetLastError();
        if (!file_ && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
            break;
    }
    if (!file_) {
        temp_.clear();
        return false;
    }
    std::lock_guard<std::mutex> lock(stagedMutex);
    OpenStagedFiles().insert(file_.Get());
    return true;
}

bool StagedFile::Write(const char* data, size_t size) {
    if (!file_) return false;
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file_.Get(), data, chunk, &written, nullptr) || written == 0) {
            const DWORD error = GetLastError();
            diskFull_ = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool StagedFile::Truncate() {
    if (!file_) return false;
    LARGE_INTEGER start{};
    return SetFilePointerEx(file_.Get(), start, nullptr, FILE_BEGIN) && SetEndOfFile(file_.Get());
}

bool StagedFile::Flush() { return file_ && FlushFileBuffers(file_.Get()); }

bool StagedFile::Holds(const Bytes& content) {
    if (!file_) return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file_.Get(), start, nullptr, FILE_BEGIN)) return false;
    std::string chunk(1u << 20, '\0');
    size_t done = 0;
    bool same = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file_.Get(), &chunk[0], static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            same = false;
            break;
        }
        if (got == 0) {
            same = done == content.size();
            break;
        }
        if (got > content.size() - done || content.compare(done, got, chunk.data(), got) != 0) {
            same = false;
            break;
        }
        done += got;
    }
    // Later writes go on at the end, as before the read.
    LARGE_INTEGER end{};
    return SetFilePointerEx(file_.Get(), end, nullptr, FILE_END) && same;
}

bool StagedFile::Commit(bool flush, unsigned busyCapMs) {
    const Outcome outcome = CommitUnlessBusy(flush, busyCapMs);
    if (outcome == Outcome::Busy) Discard();
    return outcome == Outcome::Done;
}

StagedFile::Outcome StagedFile::CommitUnlessBusy(bool flush, unsigned busyCapMs) {
    if (!file_) return Outcome::Failed;
    if (flush && !FlushFileBuffers(file_.Get())) {
        Discard();
        return Outcome::Failed;
    }
    // Each try holds the lock, the waits between them do not: the program's
    // end is never kept waiting for another program's hold on the target.
    BusyTry last = BusyTry::Failed;
    const bool renamed = RetryWhileBusy(
        [this, &last] {
            std::lock_guard<std::mutex> lock(stagedMutex);
            // Gone from the list: the program's end has marked it for deletion.
            if (!OpenStagedFiles().count(file_.Get())) return last = BusyTry::Failed;
            bool done = RenameThroughHandle(file_.Get(), target_);
            DWORD error = done ? ERROR_SUCCESS : GetLastError();
            if (!done && error == ERROR_ACCESS_DENIED && ClearReadOnlyOfTarget(target_)) {
                done = RenameThroughHandle(file_.Get(), target_);
                if (!done) error = GetLastError();
            }
            if (done) {
                OpenStagedFiles().erase(file_.Get());
                return last = BusyTry::Done;
            }
            return last = AfterRefusal(error, target_);
        },
        [](unsigned ms) { Sleep(ms); }, busyCapMs);
    if (!renamed) {
        // Still open and listed: the program's end removes it if no later
        // try puts it in place.
        if (last == BusyTry::Busy) return Outcome::Busy;
        std::lock_guard<std::mutex> lock(stagedMutex);
        OpenStagedFiles().erase(file_.Get());
        DeleteThroughHandle(file_.Get());
        file_.Reset();
        temp_.clear();
        return Outcome::Failed;
    }
    if (flush) FlushFileBuffers(file_.Get());  // the rename too, as far as the file system writes it with the file
    file_.Reset();
    temp_.clear();
    return Outcome::Done;
}

void StagedFile::Discard() {
    if (file_) {
        {
            std::lock_guard<std::mutex> lock(stagedMutex);
            OpenStagedFiles().erase(file_.Get());
        }
        DeleteThroughHandle(file_.Get());
    }
    file_.Reset();
    temp_.clear();
}

bool StagedFile::OpenNamed(const std::wstring& target, const std::wstring& part, FileAccess access, uint64_t& kept) {
    Discard();
    kept = 0;
    if (!EnsureDirectoryOf(target)) return false;
    const std::wstring& wide = part;
    CreationSecurity creation;
    if (!creation.For(access)) return false;
    SECURITY_ATTRIBUTES* const security = creation.Get();
    // As Open: shared for reading only, so nobody renames, deletes or
    // writes it while it is staged.
    const DWORD rights = GENERIC_READ | GENERIC_WRITE | DELETE;
    file_.Reset(CreateFileW(wide.c_str(), rights, FILE_SHARE_READ, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    const DWORD created = file_ ? ERROR_SUCCESS : GetLastError();
    if (!file_ && created == ERROR_FILE_EXISTS) {
        // Left by an earlier run: taken only as the very file that passed.
        FileStamp vouched, now;
        if (!ProgramFileInstalled(part, &vouched)) return false;
        file_.Reset(CreateFileW(wide.c_str(), rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        // One name only: through a second name planted there, the bytes
        // would go into whatever file it names.
        BY_HANDLE_FILE_INFORMATION info;
        LARGE_INTEGER end{};
        if (!file_ || !StampOf(file_.Get(), now) || !(now == vouched) ||
            !GetFileInformationByHandle(file_.Get(), &info) || info.nNumberOfLinks != 1 ||
            !SetFilePointerEx(file_.Get(), end, nullptr, FILE_END)) {
            file_.Reset();
            return false;
        }
        kept = now.size;
    }
    if (!file_) return false;
    target_ = target;
    temp_ = wide;
    std::lock_guard<std::mutex> lock(stagedMutex);
    OpenStagedFiles().insert(file_.Get());
    return true;
}

bool StagedFile::ReadBack(const std::function<void(const char*, size_t)>& piece) {
    if (!file_) return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file_.Get(), start, nullptr, FILE_BEGIN)) return false;
    std::string chunk(1u << 20, '\0');
    bool read = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file_.Get(), &chunk[0], static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            read = false;
            break;
        }
        if (got == 0) break;
        piece(chunk.data(), got);
    }
    LARGE_INTEGER end{};
    return SetFilePointerEx(file_.Get(), end, nullptr, FILE_END) && read;
}

bool RemoveFileOlderThan(const std::wstring& path, uint64_t olderThanSeconds) {
    // Shared for reading only: a file another program writes is left alone.
    FileHandle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !GetFileInformationByHandle(file.Get(), &info) || info.nNumberOfLinks != 1 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    // The file opened must be the one named, not one a link of a kind that
    // the open followed after all leads to (Wine takes a Unix symbolic link
    // for the file it names): its final path is the path given.
    wchar_t final[MAX_PATH + 8];
    const DWORD length = GetFinalPathNameByHandleW(file.Get(), final, MAX_PATH + 8, FILE_NAME_NORMALIZED);
    const size_t leaf = path.find_last_of(L"\\/");
    const std::wstring named = DirectoryPartW(path) + (leaf == std::wstring::npos ? path : path.substr(leaf + 1));
    const wchar_t* finalPath = final;
    DWORD finalLength = length;
    if (length >= 4 && wcsncmp(final, L"\\\\?\\", 4) == 0) {
        finalPath += 4;
        finalLength -= 4;
    }
    if (length == 0 || length >= MAX_PATH + 8 ||
        CompareStringOrdinal(finalPath, static_cast<int>(finalLength), named.c_str(), static_cast<int>(named.size()),
                             TRUE) != CSTR_EQUAL)
        return false;
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const uint64_t now = (static_cast<uint64_t>(nowTime.dwHighDateTime) << 32) | nowTime.dwLowDateTime;
    const uint64_t written = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime;
    if (written > now || now - written < olderThanSeconds * 10000000u) return false;
    return DeleteThroughHandle(file.Get());
}

bool FreeBytesFor(const std::wstring& folder, uint64_t& bytes) {
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr)) return false;
    bytes = free.QuadPart;
    return true;
}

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

bool IsTrustedKeeper(PSID sid, PSID user) {
    return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid) ||
                   (user && EqualSid(sid, user)));
}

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

// A file's owner and access list as GetSecurityInfo reads them; both point
// into the descriptor, which frees them.
struct OwnerAndList {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    LocalMemory descriptor;
    bool Read(HANDLE file, SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (GetSecurityInfo(file, SE_FILE_OBJECT, what, &owner, nullptr,
                            (what & DACL_SECURITY_INFORMATION) ? &dacl : nullptr, nullptr, &sd) != ERROR_SUCCESS)
            return false;
        descriptor.Reset(sd);
        return true;
    }
};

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

namespace {

// True when dacl lets anyone but the keepers the program trusts (the
// running user among them) do any of rights to the object itself. No list at
// all lets everyone do everything, and a kind of entry not looked into is
// not vouched for; entries only passed on to what is made inside do not
// count.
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

}  // namespace

bool FolderOthersMayRemove(const ACL* dacl) {
    // Deleting (renaming) the folder, changing its list or owner, or deleting
    // what is in it whatever the entry's own list says.
    return OthersMay(dacl, DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL);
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

bool StampOf(HANDLE file, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.lastWrite = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                      info.ftLastWriteTime.dwLowDateTime;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

FileHandle OpenStampedForReading(const std::wstring& path, const FileStamp& stamp) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    FileStamp now;
    if (!file || !StampOf(file.Get(), now) || !(now == stamp)) return FileHandle();
    return file;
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
    OwnerAndList current;
    return current.Read(file.Get()) && IsTrustedKeeper(current.owner, RunningUserSid()) &&
           !OthersMay(current.dacl, FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER |
                                        GENERIC_WRITE | GENERIC_ALL) &&
           (!stamp || StampOf(file.Get(), *stamp));
}

void RemoveLeftoverStagedFiles(const std::wstring& target) {
    const std::wstring& wide = target;
    const size_t slash = wide.find_last_of(L"\\/");
    if (wide.empty() || slash == std::wstring::npos || wide.find_first_of(L"*?<>\"") != std::wstring::npos) return;
    const std::wstring folder = wide.substr(0, slash + 1), stem = wide.substr(slash + 1) + L".";
    std::vector<std::wstring> leftovers;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW((wide + L".*.part").c_str(), &data));
    for (bool more = find.Valid(); more && leftovers.size() < 64; more = FindNextFileW(find.Get(), &data) != FALSE) {
        const std::wstring name = data.cFileName;
        if (name.size() != stem.size() + 16 + 5 || name.compare(0, stem.size(), stem) != 0 ||
            name.compare(stem.size() + 16, 5, L".part") != 0 ||
            name.find_first_not_of(L"0123456789abcdef", stem.size()) != stem.size() + 16)
            continue;
        leftovers.push_back(folder + name);
    }
    for (const std::wstring& path : leftovers) {
        // Shared with nobody: a staging still open, ours or another
        // process's, refuses the open and stays.
        FileHandle file(CreateFileW(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        OwnerAndList current;
        if (!file || !GetFileInformationByHandle(file.Get(), &info) || info.nNumberOfLinks != 1 ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !current.Read(file.Get()) || !IsTrustedKeeper(current.owner, RunningUserSid()) ||
            OthersMay(current.dacl, FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER |
                                        GENERIC_WRITE | GENERIC_ALL))
            continue;
        DeleteThroughHandle(file.Get());
    }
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

std::wstring executablePath() { return ModulePath(); }

std::wstring runDirectory() {
    const std::wstring path = ModulePath();
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring executableName() {
    const std::wstring path = ModulePath();
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

ProgramPlace ProgramPlace::Of(const std::wstring& exePath) {
    ProgramPlace place;
    const size_t slash = exePath.find_last_of(L"\\/");
    place.directory = slash == std::wstring::npos ? std::wstring() : exePath.substr(0, slash);
    place.name = slash == std::wstring::npos ? exePath : exePath.substr(slash + 1);
    place.directoryText = Narrow(place.directory);
    place.nameText = Narrow(place.name);
    return place;
}

std::wstring ProgramPlace::ExactPath(const Text& path) const {
    // The exe's own name first: narrowed, it may hold a "?" that its folder's
    // wide form cannot stand in for.
    for (const char separator : {'\\', '/'}) {
        const Text exe = directoryText + separator + nameText;
        if (path.compare(0, exe.size(), exe) == 0) return exePath() + Widen(path.substr(exe.size()));
    }
    if (path.compare(0, directoryText.size(), directoryText) != 0) return std::wstring();
    const Text rest = path.substr(directoryText.size());
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') return std::wstring();
    return directory + Widen(rest);
}
