// Files that appear under their name whole or not at all: written to a
// fresh temporary name beside the target, held open while written, and
// renamed over the target through their own handle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "util/access_list_win.h"
#include "util/busy_retry.h"
#include "util/handle_win.h"
#include "util/text.h"

// Like WriteFileWithDirs, but the file appears whole or not at all: the
// content goes to a new temporary file in the same directory (a StagedFile),
// is flushed unless told not to, then renamed over the target. A failure
// leaves no temporary file behind.
bool WriteFileAtomically(const std::wstring& path, const Bytes& content, bool flush = true);

// Removes the temporary files of every StagedFile still open (the program's
// end, where the threads writing them are cut off).
void DiscardStagedFiles();

// A file written piece by piece that appears under its name whole or not at
// all: the pieces go to a new temporary file beside it (never one that was
// there: the folder may be writable by others, and a link planted under a
// name the program would truncate could lead the write into another file),
// which Commit flushes (unless told not to) and renames over the target.
// The temporary file is open without delete sharing, so nobody can rename it
// away and put a file of theirs under its name, and Commit renames it through
// its own handle, never by name: what lands under the target is what was
// written. Without a Commit that succeeded, the temporary file is removed
// through its handle: by the owner, or by DiscardStagedFiles when the
// program ends while it is still being written.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Creates the temporary file for target (and target's folders).
    bool Open(const std::wstring& target, FileAccess access = FileAccess::Inherited);
    bool Write(const char* data, size_t size);
    // Empties the temporary file through its handle, for a download that
    // starts again from its first byte; the file stays open and held.
    bool Truncate();
    // Writes what was written through to the disk (Commit does it too).
    bool Flush();
    // True when the temporary file holds exactly content, read back through
    // its handle (compared piecewise: no second copy in memory).
    bool Holds(const Bytes& content);
    // A rename that another program's hold refuses is tried again for up to
    // busyCapMs (see MoveFileWhileBusy).
    bool Commit(bool flush = true, unsigned busyCapMs = kBusyWaitCapMs);
    // Like Commit, but a target still held after the waits (an exe that a
    // process runs, say) leaves the temporary file open and staged, for a
    // later try: Busy. Done and Failed are Commit's true and false.
    enum class Outcome { Done, Busy, Failed };
    Outcome CommitUnlessBusy(bool flush = true, unsigned busyCapMs = kBusyWaitCapMs);
    // Removes the temporary file; nothing is left of this staging.
    void Discard();

    // Stages target in the named file part (beside target, a name the caller
    // keeps for a download that may go on in a later run) instead of a new
    // temporary name. A file already there is taken, its bytes kept, only
    // when it is a plain file that no other user could have put there or
    // changed (ProgramFileInstalled's test, then the very file it vouched
    // for opened without following a link); otherwise a new one is created
    // (create-new). kept: the bytes it holds. False when neither can be
    // done: the caller then stages under a new name with Open.
    bool OpenNamed(const std::wstring& target, const std::wstring& part, FileAccess access, uint64_t& kept);
    // The staged bytes read back from the first, piece by piece, through the
    // handle; later writes go on at the end. False when a read fails.
    bool ReadBack(const std::function<void(const char*, size_t)>& piece);
    // The last write failed for want of room on the disk.
    bool diskFull() const { return diskFull_; }

private:
    std::wstring target_, temp_;
    FileHandle file_;
    bool diskFull_ = false;
};
