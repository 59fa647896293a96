// Putting a verified new build in place of the running executable.
//
// How it works: the running file is never overwritten. The disk must have
// room for the new build first. The new build is staged in a new file beside
// the exe (written, flushed to the disk, read back and checked; it gets the
// access list of an installed program file, since it becomes the program);
// only then is the running exe moved aside to exe + ".bak" (Windows lets a
// running executable be renamed), the staged file takes the exe's name
// (renamed through its own handle, never by a name someone else could have
// swapped), and only then is the new build started and the program ended.
// Moves are renames only: a copy into the target's name would write through
// whatever another user planted there. When any step fails
// the previous build is put back under the exe's name (renamed over the new
// build, which goes only as the previous one takes its place), the staged
// file is removed and the caller is told why, so the program's directory
// always holds a runnable build under its own name; when the previous build
// cannot be put back, the new one, whole and verified, stays, and the caller
// is told that too. Renames that another program's brief hold refuses (an
// antivirus scanning the new file) are tried again for a few seconds. The old build ends only once
// the new one has shown that it runs (it holds the single-instance event); a
// new build that ends first or stays silent too long is stopped and rolled
// back, and the old build goes on, so the user gets the previous build
// rather than nothing. A read-only previous build is
// made writable before it is removed. The stretches in which the exe's name
// may be empty (from the move aside until the new build, or on a rollback the
// previous one, holds it again) are bracketed by EnterSwap and LeaveSwap, so
// that the end of the program can wait for them instead of cutting one in
// half and leaving only ".bak" and the staged file. Nothing that writes data
// lies in such a stretch: it holds the two renames alone, so a crash or a
// power cut finds the new build whole on the disk whichever rename it
// follows. The program's single-instance hold is
// let go just before the new build starts, so the new build never finds the
// old one still holding it, and taken back when the new build cannot start.
#pragma once

#include <cstdint>
#include <functional>

#include "util/text.h"

// The room the disk must have beyond the new build before it is staged: the
// file system's own records and the program's log line.
constexpr uint64_t kStagingMarginBytes = uint64_t(1) << 20;

// How a start of the new build went.
enum class NewBuildStart {
    Running,     // it started and showed that it runs
    NotStarted,  // no process could be made from the file
    Ended,       // it ended before it showed that it runs
    Silent,      // it gave no sign within the wait, and was stopped
};

// The file and process operations the replacement needs; the Windows
// adapter supplies the real ones, tests a file-system double.
struct ReplacementSystem {
    // Writes content to a new staged file beside exePath (never one that was
    // there); false when anything is not written.
    std::function<bool(const Text& exePath, const Bytes& content)> StageBuild;
    // Writes the staged file's data through to the disk; false when the disk
    // refuses (a full one may only refuse now).
    std::function<bool()> FlushStaged;
    // The bytes this user may still write on the disk that holds exePath;
    // UINT64_MAX when the system cannot say.
    std::function<uint64_t(const Text& exePath)> FreeBytes;
    // True when the staged file holds exactly content (read back through the
    // staged file itself, compared piecewise: no second copy of the build).
    std::function<bool(const Bytes& content)> StagedHolds;
    // Flushes the staged file and renames it to exePath through its own
    // handle; false leaves nothing staged.
    std::function<bool(const Text& exePath)> CommitStaged;
    // Removes the staged file, if there is one.
    std::function<void()> DiscardStaged;
    std::function<bool(const Text& path)> FileExists;
    std::function<bool(const Text& path)> RemoveFile;
    // Clears the read-only attribute of a plain file (never of a directory or
    // a link); false when it is not such a file or the change is refused.
    std::function<bool(const Text& path)> MakeWritable;
    std::function<bool(const Text& from, const Text& to)> RenameFile;  // never over an existing file
    // Renames from over whatever file is under to (the rollback's way back:
    // the new build keeps the exe's name until the previous one takes it).
    std::function<bool(const Text& from, const Text& to)> ReplaceFile;
    // Puts a copy of from under the name to: a new file, written whole, then
    // renamed over to (never written into a file already there). Only the
    // rollback's last resort.
    std::function<bool(const Text& from, const Text& to)> CopyFileOver;
    // Starts the program at exePath (application name and command line both
    // the bare path) and waits, bounded, for it to show that it runs. A
    // program that gave no sign in time is ended before this returns, so
    // that its file can be replaced.
    std::function<NewBuildStart(const Text& exePath)> StartProcess;
    // The running program's single-instance hold (both may be left empty):
    // let go just before the new build starts, so that the new build's own
    // instance test finds no holder, and taken back when it cannot start.
    std::function<void()> ReleaseInstance;
    std::function<void()> RetakeInstance;
    // The exe swap in progress (both may be left empty). EnterSwap is false
    // when the program is already ending: then no swap may start.
    std::function<bool()> EnterSwap;
    std::function<void()> LeaveSwap;
    std::function<void()> ExitProgram;  // does not return in the program
};

// exePath: runDirectory + "\" + executableName. Returns false with the
// previous build in place when the replacement could not be completed (every
// cause is local: files, rights, the disk, the process start), and whyNot,
// when supplied, says which step failed; otherwise ExitProgram is called
// (and, for a double that returns, true). *diskFull, when supplied, says
// whether the cause was a disk without room for the new build (nothing was
// staged then, or the staging was removed, and the exe was never touched).
bool ReplaceSelfAndRestart(const Text& exePath, const Bytes& newBuild, const ReplacementSystem& system,
                           Text* whyNot = nullptr, bool* diskFull = nullptr);
