#include "update/self_replace_win.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "runtime/runtime_win.h"
#include "util/access_list_win.h"
#include "util/file_io_win.h"
#include "util/leftover_files_win.h"
#include "util/program_place_win.h"
#include "util/staged_file_win.h"
#include "util/volume_win.h"
#include "util/handle_win.h"
#include "util/path.h"

namespace {

// A copy of from under the name to, for the rollback's last resort: read
// from, written to a new file with the program files' access list and
// renamed over to through its own handle, so nothing planted under to is
// written into.
bool CopyFileOver(const std::wstring& from, const std::wstring& to, unsigned busyCapMs) {
    FileHandle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source) return false;
    StagedFile copy;
    if (!copy.Open(to, FileAccess::ProgramFile)) return false;
    std::string chunk(1u << 20, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.Get(), &chunk[0], static_cast<DWORD>(chunk.size()), &got, nullptr)) return false;
        if (got == 0) break;
        if (!copy.Write(chunk.data(), got)) return false;
    }
    return copy.Commit(true, busyCapMs);
}

}  // namespace

// The application name is the path itself, so a path with spaces can never
// be read as a shorter program plus arguments; the command line stays the
// bare path, as the program has always been started with.
NewBuildStart StartAndAwaitRunning(const std::wstring& exePath, const std::function<bool()>& running, DWORD waitMs) {
    const std::wstring application = exePath;
    std::wstring commandLine = application;  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return NewBuildStart::NotStarted;
    }
    KernelHandle process(info.hProcess);
    KernelHandle thread(info.hThread);
    // Looked at every 100 ms: the sign is a named object, which nothing can
    // wait on without holding it.
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        if (running()) return NewBuildStart::Running;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        const DWORD step = static_cast<DWORD>(std::min<ULONGLONG>(100, deadline - now));
        if (WaitForSingleObject(process.Get(), step) == WAIT_OBJECT_0) {
            // It may have shown the sign and gone at once; only a sign seen
            // while it ran counts.
            return NewBuildStart::Ended;
        }
    }
    TerminateProcess(process.Get(), 1);
    WaitForSingleObject(process.Get(), 5000);
    return NewBuildStart::Silent;
}

namespace {

// Only a plain file with a single name is changed: the ".bak" sits in a
// folder that others may write, and the attribute of a hard link's other
// names or of a link's target is not ours to touch. The checks go through a
// handle that does not follow a reparse point and, shared for anything but
// deleting, keeps the name on the file checked until the change is made.
bool MakeWritable(const std::wstring& path) {
    const std::wstring& name = path;
    FileHandle file(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.Get(), &info)) return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    if (info.nNumberOfLinks != 1) return false;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return true;
    DWORD attributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(name.c_str(), attributes) != FALSE;
}

}  // namespace

ReplacementSystem WindowsReplacementSystem(const ProgramPlace& place, unsigned busyCapMs) {
    ReplacementSystem s;
    // The staged build, shared by the steps of one replacement.
    auto staged = std::make_shared<StagedFile>();
    s.StageBuild = [staged, place](const Text& exePath, const Bytes& content) {
        const std::wstring exact = place.ExactPath(exePath);
        if (exact.empty()) return false;
        // What a staging that a crash or a kill cut off left goes first.
        RemoveLeftoverStagedFiles(exact);
        return staged->Open(exact, FileAccess::ProgramFile) && staged->Write(content.data(), content.size());
    };
    // Flushed before the exe is moved aside: a power loss after the renames
    // must not find a build that was never written, and the renames follow
    // each other without waiting for the disk.
    s.FlushStaged = [staged] { return staged->Flush(); };
    s.FreeBytes = [place](const Text& exePath) -> uint64_t {
        const std::wstring folder = DirectoryPartW(place.ExactPath(exePath));
        uint64_t free = 0;
        return !folder.empty() && FreeBytesFor(folder, free) ? free : UINT64_MAX;
    };
    s.StagedHolds = [staged](const Bytes& content) { return staged->Holds(content); };
    // The commit's own flush then finds nothing left to write; the one after
    // the rename keeps the new name with the file, as far as the file system
    // writes it so.
    s.CommitStaged = [staged, busyCapMs](const Text&) { return staged->Commit(true, busyCapMs); };
    s.DiscardStaged = [staged] { staged->Discard(); };
    s.FileExists = [place](const Text& path) { return ::FileExists(place.ExactPath(path)); };
    s.RemoveFile = [place](const Text& path) {
        const std::wstring exact = place.ExactPath(path);
        return !exact.empty() && DeleteFileW(exact.c_str()) != FALSE;
    };
    s.MakeWritable = [place](const Text& path) {
        const std::wstring exact = place.ExactPath(path);
        return !exact.empty() && MakeWritable(exact);
    };
    // Renames wait out an antivirus program that holds a file for a moment
    // (it scans the new build as it appears).
    s.RenameFile = [busyCapMs, place](const Text& from, const Text& to) {
        const std::wstring source = place.ExactPath(from), target = place.ExactPath(to);
        return !source.empty() && !target.empty() &&
               MoveFileWhileBusy(source, target, MOVEFILE_WRITE_THROUGH, busyCapMs);
    };
    s.ReplaceFile = [busyCapMs, place](const Text& from, const Text& to) {
        const std::wstring source = place.ExactPath(from), target = place.ExactPath(to);
        return !source.empty() && !target.empty() &&
               MoveFileWhileBusy(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, busyCapMs);
    };
    s.CopyFileOver = [busyCapMs, place](const Text& from, const Text& to) {
        const std::wstring source = place.ExactPath(from), target = place.ExactPath(to);
        return !source.empty() && !target.empty() && CopyFileOver(source, target, busyCapMs);
    };
    s.StartProcess = [place](const Text& exePath) {
        const std::wstring exact = place.ExactPath(exePath);
        if (exact.empty()) return NewBuildStart::NotStarted;
        return StartAndAwaitRunning(exact, [] { return InstanceEventTaken(kInstanceEventName); },
                                    kNewBuildStartWait);
    };
    s.ReleaseInstance = [] { ReleaseInstanceEvent(); };
    s.RetakeInstance = [] { RetakeInstanceEvent(); };
    s.EnterSwap = [] { return BeginExeSwap(); };
    s.LeaveSwap = [] { EndExeSwap(); };
    s.ExitProgram = [] { ::ExitProgram(); };
    return s;
}

