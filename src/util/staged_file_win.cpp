#include "util/staged_file_win.h"

#include <algorithm>

#include <windows.h>

#include <mutex>
#include <set>

#include "util/by_handle_win.h"
#include "util/file_io_win.h"
#include "util/volume_win.h"

namespace {

// The handles of the StagedFiles open now. A commit renames under the same
// lock, so the program's end never marks for deletion a file that has
// already taken its target's name.
std::mutex stagedMutex;
std::set<HANDLE>& OpenStagedFiles() {
    static auto* handles = new std::set<HANDLE>;  // never destroyed: read at the very end
    return *handles;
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

bool WriteFileAtomically(const std::wstring& path, const Bytes& content, bool flush) {
    StagedFile staged;
    return staged.Open(path) && staged.Write(content.data(), content.size()) && staged.Commit(flush);
}

void DiscardStagedFiles() {
    std::lock_guard<std::mutex> lock(stagedMutex);
    // Each file goes when its writer's handle closes (at the latest as the
    // process ends); no name is looked up, so nothing else can be hit.
    for (HANDLE file : OpenStagedFiles()) DeleteThroughHandle(file);
    OpenStagedFiles().clear();
}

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
