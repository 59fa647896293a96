#include "update/self_replace.h"

namespace {

// Holds the exe swap for one stretch; entered is false when the program was
// already ending, and then the stretch must not begin.
class SwapStretch {
public:
    explicit SwapStretch(const ReplacementSystem& system)
        : system_(system), entered_(!system.EnterSwap || system.EnterSwap()) {}
    ~SwapStretch() {
        if (entered_ && system_.LeaveSwap) system_.LeaveSwap();
    }
    SwapStretch(const SwapStretch&) = delete;
    SwapStretch& operator=(const SwapStretch&) = delete;
    bool entered() const { return entered_; }

private:
    const ReplacementSystem& system_;
    bool entered_;
};

bool Refuse(Text* whyNot, const Text& why) {
    if (whyNot) *whyNot = why;
    return false;
}

// An earlier ".bak" goes before the exe is moved there. A read-only one (a
// read-only exe keeps its attribute when it is moved aside) is made writable
// first; anything that still stays (a directory of that name, a locked file)
// makes the move aside impossible.
bool RemovePreviousBuild(const ReplacementSystem& system, const Text& previous) {
    if (!system.FileExists(previous) || system.RemoveFile(previous)) return true;
    return system.MakeWritable && system.MakeWritable(previous) && system.RemoveFile(previous);
}

}  // namespace

bool ReplaceSelfAndRestart(const Text& exePath, const Bytes& newBuild, const ReplacementSystem& system,
                           Text* whyNot, bool* diskFull) {
    const Text previous = exePath + ".bak";
    if (diskFull) *diskFull = false;

    // A disk without room for the new build is said to be one, before and
    // after a write or flush that failed (the disk may fill meanwhile).
    const uint64_t needed = newBuild.size() + kStagingMarginBytes;
    const auto lacksRoom = [&](const Text& step) {
        const uint64_t free = system.FreeBytes ? system.FreeBytes(exePath) : UINT64_MAX;
        if (free >= needed) return false;
        if (diskFull) *diskFull = true;
        Refuse(whyNot, "not enough free space on the disk " + step + " the new build beside " + exePath + ": " +
                           NumberToText(static_cast<long long>(needed)) + " bytes needed, " +
                           NumberToText(static_cast<long long>(free)) + " free");
        return true;
    };
    if (lacksRoom("to stage")) return false;

    // Staged, flushed and verified before anything is moved: a short write (a
    // full disk) must never reach the exe's name, and the stretch without an
    // exe under its name (below) must not wait for the disk to take the data.
    if (!system.StageBuild(exePath, newBuild)) {
        system.DiscardStaged();
        if (lacksRoom("after writing")) return false;
        return Refuse(whyNot, "cannot write the new build beside " + exePath);
    }
    if (!system.FlushStaged()) {
        system.DiscardStaged();
        if (lacksRoom("after flushing")) return false;
        return Refuse(whyNot, "cannot flush the new build to the disk beside " + exePath);
    }
    // Read back and compared byte for byte: as strict as a digest, cheaper.
    if (!system.StagedHolds(newBuild)) {
        system.DiscardStaged();
        return Refuse(whyNot, "the new build does not read back whole beside " + exePath);
    }

    if (!RemovePreviousBuild(system, previous)) {
        system.DiscardStaged();
        return Refuse(whyNot, "cannot remove " + previous);
    }

    // A rollback puts the previous build back under the exe's name: renamed
    // over whatever holds it (the new build, when it is in place), so the
    // name never goes empty on the way; the new build goes only as the
    // previous one takes its place. A copy counts even when the ".bak"
    // cannot be deleted afterwards (it is the running image): what matters is
    // the exe's name. False when neither works (a scanner holding both files,
    // say): then whatever was under the name, the new build, stays.
    auto putPreviousBack = [&]() {
        bool back = system.ReplaceFile(previous, exePath);
        if (!back && system.CopyFileOver(previous, exePath)) {
            back = true;
            system.RemoveFile(previous);
        }
        system.DiscardStaged();
        return back;
    };
    {
        const SwapStretch swap(system);
        if (!swap.entered()) {
            system.DiscardStaged();
            return Refuse(whyNot, "the program is ending");
        }
        // A rename only: the exe never leaves its name otherwise.
        if (!system.RenameFile(exePath, previous)) {
            system.DiscardStaged();
            return Refuse(whyNot, "cannot move " + exePath + " to " + previous);
        }
        // From here the previous build lives as ".bak"; every failure puts it back.
        if (!system.CommitStaged(exePath)) {
            if (!putPreviousBack()) {
                return Refuse(whyNot, "cannot move the new build to " + exePath + ", nor the previous build back from " +
                                          previous);
            }
            return Refuse(whyNot, "cannot move the new build to " + exePath);
        }
    }
    // The new build tests for a running copy as it starts, so the hold is
    // let go first; it comes back when there is no new build to take it.
    if (system.ReleaseInstance) system.ReleaseInstance();
    const NewBuildStart started = system.StartProcess(exePath);
    if (started != NewBuildStart::Running) {
        if (system.RetakeInstance) system.RetakeInstance();
        // When the program is already ending, the new build stays: it is
        // whole and verified, and a rollback cut off half-way would leave no
        // exe at all.
        const SwapStretch swap(system);
        // The new build, whole and verified, is a runnable exe too: when the
        // previous one cannot be put back over it, it stays.
        const Text kept = swap.entered() && !putPreviousBack()
                              ? "; the previous build could not be put back from " + previous +
                                    ", so the new build stays"
                              : Text();
        switch (started) {
        case NewBuildStart::Ended:
            return Refuse(whyNot, "the new build ended before it showed that it runs: " + exePath + kept);
        case NewBuildStart::Silent:
            return Refuse(whyNot,
                          "the new build gave no sign that it runs in time and was stopped: " + exePath + kept);
        default:
            return Refuse(whyNot, "cannot start " + exePath + kept);
        }
    }
    system.ExitProgram();
    return true;
}
