#include "update/self_replace.h"

namespace {

// A rename, or when that is refused (another volume, a file system without
// rename over open files) a copy followed by deleting the source. A copy
// whose source cannot be deleted is undone, so "moved" means the source
// name is free and the target holds the content.
bool MoveFileTo(const ReplacementSystem& system, const Text& from, const Text& to) {
    if (system.RenameFile(from, to)) return true;
    if (!system.CopyFileOver(from, to)) {
        system.RemoveFile(to);  // a partial copy is no file to keep
        return false;
    }
    if (system.RemoveFile(from)) return true;
    system.RemoveFile(to);
    return false;
}

}  // namespace

bool ReplaceSelfAndRestart(const Text& exePath, const Bytes& newBuild, const ReplacementSystem& system) {
    const Text staged = exePath + ".new";
    const Text previous = exePath + ".bak";

    // Stage and verify before anything is moved: a short write (a full
    // disk) must never reach the exe's name.
    if (!system.WriteFileFlushed(staged, newBuild)) {
        system.RemoveFile(staged);
        return false;
    }
    // Read back and compared byte for byte: as strict as a digest, cheaper.
    if (!system.FileHolds(staged, newBuild)) {
        system.RemoveFile(staged);
        return false;
    }

    // A missing ".bak" is fine; one that stays (a directory of that name, a
    // locked file) would make the move aside fail, so stop here.
    if (system.FileExists(previous) && !system.RemoveFile(previous)) {
        system.RemoveFile(staged);
        return false;
    }

    if (!MoveFileTo(system, exePath, previous)) {
        // The exe never left its name (a failed move undoes its copy).
        system.RemoveFile(staged);
        return false;
    }

    // From here the previous build lives as ".bak"; every failure puts it
    // back. A copy counts even when the ".bak" cannot be deleted afterwards
    // (it is the running image): what matters is the exe's name.
    auto putPreviousBack = [&]() {
        if (system.FileExists(exePath)) system.RemoveFile(exePath);
        if (!system.RenameFile(previous, exePath) && system.CopyFileOver(previous, exePath)) {
            system.RemoveFile(previous);
        }
        system.RemoveFile(staged);
    };
    if (!MoveFileTo(system, staged, exePath)) {
        putPreviousBack();
        return false;
    }
    // The new build tests for a running copy as it starts, so the hold is
    // let go first; it comes back when there is no new build to take it.
    if (system.ReleaseInstance) system.ReleaseInstance();
    if (!system.StartProcess(exePath)) {
        if (system.RetakeInstance) system.RetakeInstance();
        putPreviousBack();
        return false;
    }
    system.ExitProgram();
    return true;
}
